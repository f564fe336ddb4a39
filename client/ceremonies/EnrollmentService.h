#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qmt/EnrollmentState.h>
#include <qmt/QMTConfig.h>
#include <qmt/RelyingParty.h>

#include "client/ceremonies/MpcService.h"
#include "client/ceremonies/Outcome.h"
#include "client/ceremonies/PasskeyService.h"
#include "client/ceremonies/enrollmentDecision.h"
#include "client/foundation/Trace.h"
#include "client/foundation/identityClaims.h"

namespace qmt {

// What the relying party knows of a user.
struct ServerEnrollmentState {
  EnrollmentState enrollmentState = EnrollmentState::kNone;
  std::optional<std::string> identityId;
  std::optional<Json> rcr;  // a request to assert the user's passkey
  // What stands against the user taking on `identityId`, which then goes nowhere.
  std::optional<IdentityConflict> identityConflict;
};

// Decides how a user is enrolled, and carries that out. Hold it by std::shared_ptr. As with
// MpcService, operations for different users must not overlap.
class EnrollmentService : public std::enable_shared_from_this<EnrollmentService> {
 public:
  // `passkeyService` is null when the configuration has no passkeys.
  EnrollmentService(std::shared_ptr<RelyingParty> relyingParty,
                    std::shared_ptr<MpcService> mpcService,
                    std::shared_ptr<PasskeyService> passkeyService,
                    std::shared_ptr<QMTConfig> config);

  bool isPasskeySupported() const;

  // Does what enrollmentDecision.h says. A fresh enrolment gives the two-party credential; with
  // "preferred" it does without a passkey that cannot be started or made, and is then marked as a
  // fallback. Fails at once with 1051 when the user id is empty. Holds the user's lock
  // (lockOfUser) from the decision to the last record, and fails as DeviceLock::acquire says.
  Task<Outcome> enrollUser(std::string userId, std::string userVerification);

  // Also notes the identity id in the user's enrolment record, unless it cannot be taken on.
  Task<Result<ServerEnrollmentState>> getServerEnrollmentState(std::string userId);

  // Gives the two-party assertion that proves the chain between the two credentials, or the new
  // passkey when the relying party asks for none. An earlier passkey's marker is removed first.
  // A declined or unsupported passkey is a success (see fallbackMetadata.h). Holds the user's lock
  // as enrollUser does, from the look at the user's credential to the proof.
  Task<Outcome> addPasskeyToMpcUser(std::string userId, std::string userVerification);

  // Both give the new two-party credential; the second signs in first, with a passkey that lives on
  // another device. The first holds the user's lock as enrollUser does.
  Task<Outcome> addMpcToPasskeyUser(std::string userId);
  Task<Outcome> addMpcWithRemotePasskeyAuth(std::string userId, ServerEnrollmentState serverState);

  // A stored note that explains, once, why the relying party knows a user whom this device does
  // not; it also keeps the user's legacy defaults from bringing the record back. An empty user id
  // has none. Fails with 104 when the note cannot be stored.
  static Result<> setRecentlyUnenrolled(const std::string& userId);
  static bool wasRecentlyUnenrolled(const std::string& userId);
  static void clearRecentlyUnenrolled(const std::string& userId);

 private:
  // One call of enrollUser.
  struct Request {
    std::string userId;
    std::string userVerification;
    bool useVantrel;  // a passkey together with the two-party credential
    Trace trace;
  };

  EnrollmentDecision decide(const Request& request, const Result<ServerEnrollmentState>& server);

  Task<Outcome> proceedWithEnrollment(Request request);
  Task<Outcome> enrollWithMpcOnly(std::string userId, Trace trace);
  Task<Outcome> enrollWithVantrel(Request request);
  Task<Outcome> finishVantrelEnrollment(std::string userId, Json passkey, Trace trace);
  Task<Outcome> enrollWithoutPasskey(Request request, QMTError passkeyError, std::string step);

  // addPasskeyToMpcUser past its skips, for a flow that holds the user's lock already.
  Task<Outcome> addPasskeyInTurn(std::string userId, std::string userVerification, Trace trace);
  std::optional<std::string> chainCredentialId(const std::string& userId, const Trace& trace) const;
  Task<Outcome> registerChainedPasskey(std::string userId, std::string identityId,
                                       std::string userVerification, Trace trace);
  Task<Outcome> proveChain(std::string userId, std::string identityId, Json passkey,
                           Json finishReply, Trace trace);
  Task<Outcome> attemptRemotePasskeyAuthThenFallbackToEnrollment(Request request,
                                                                 ServerEnrollmentState serverState);

  const std::shared_ptr<RelyingParty> relyingParty_;
  const std::shared_ptr<MpcService> mpcService_;
  const std::shared_ptr<PasskeyService> passkeyService_;
  const std::shared_ptr<QMTConfig> config_;
};

}  // namespace qmt
