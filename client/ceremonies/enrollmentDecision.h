// What an enrolment does for a user, given what the relying party and this device hold.
#pragma once

#include <optional>
#include <string_view>

#include <qmt/EnrollmentState.h>
#include <qmt/LogLevel.h>

namespace qmt {

enum class EnrollmentAction {
  kEnrollAfresh,
  kAddPasskey,
  kAddMpcWithRemotePasskey,
  kTryRemotePasskeyElseEnrollAfresh,
  kRefuse,
};

struct EnrollmentDecision {
  EnrollmentAction action;
  std::string_view refusal;  // the error's detail, with kRefuse
  std::string_view logLine;  // may be empty
  LogLevel logLevel = LogLevel::kDebug;
};

// `server` is absent when the relying party could not be asked; `useVantrel` says whether a passkey
// is wanted and possible. No decision makes a two-party credential over one of this device, and a
// refusal that may meet a user who cannot sign in names the way out.
EnrollmentDecision decideEnrollment(std::optional<EnrollmentState> server, EnrollmentState local,
                                    bool useVantrel);

}  // namespace qmt
