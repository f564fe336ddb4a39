// What all ceremony steps have in common.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/ceremonies/CoreStep.h"
#include "client/ceremonies/steps.h"

namespace qmt::ceremonies {

// How a step announces itself in the log.
struct StepLines {
  std::string started;
  std::string_view loader;  // the subject of the line about the store
  std::string opening;
  bool reportsLoad = true;  // also when it succeeds
  bool loadsUnderCallersTraceOnly = false;
  std::string_view ceremony = "sign-in";  // in the words of its errors
};

// For a ceremony that another process's reset of the device overtook: it stored nothing, and the
// device holds nothing of the user's any more.
std::unexpected<QMTError> resetDuring(const Trace& trace, std::string_view ceremony);

// Loads the store for a new step. Where the caller holds the credential by the device's records, a
// store without its share, state or credential fails with 104 and the way out, or, when the
// installation id that named it is gone, as after another process's reset, with resetDuring.
Task<Result<CoreStep>> openStep(Caller caller, StepLines lines, std::optional<std::string> traceId);

template <class T>
Task<Result<T>> runStep(Caller caller, StepLines lines, std::optional<std::string> traceId,
                        StepWork<T> work) {
  auto step = co_await openStep(std::move(caller), std::move(lines), std::move(traceId));
  if (!step) co_return std::unexpected(std::move(step).error());
  co_return co_await perform(*std::move(step), std::move(work), QMTErrorCode::kGeneral);
}

using StartWork = Started(const CoreStep&, const StartArguments&);
using EndWork = Result<Json>(CoreStep&, const EndArguments&);

// A start step for a named user adopts that user first, under the name `lines.loader`.
Task<Started> runStartStep(Caller caller, StepLines lines, StartArguments arguments,
                           StartWork* work);
// Fails with 1031, before `work`, unless there is a start result with its two secrets.
Task<Result<Json>> runEndStep(Caller caller, StepLines lines, EndArguments arguments,
                              EndWork* work);

// The options as the core gets them. Without a pairing token nobody has verified the user, so
// "userVerification" is "discouraged" in the member `holder`, or at the top when that is empty.
Result<std::string> optionsText(const StartArguments& arguments, std::string_view holder,
                                const Trace& trace);

// The token as the core gets it: between double quotes, with nothing escaped. Empty for no token.
SecretBytes pairingTokenBufferFromJWT(const std::optional<std::string>& token, const Trace& trace);

}  // namespace qmt::ceremonies
