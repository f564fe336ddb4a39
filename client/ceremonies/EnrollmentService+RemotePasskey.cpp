// Enrolling this device on the strength of a passkey that lives on another.
#include "base/json.h"
#include "client/ceremonies/EnrollmentService.h"
#include "client/ceremonies/failures.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/webauthnJson.h"

namespace qmt {
namespace {

// The outcome without its result, and with `detail` as its error unless it has one.
Outcome failedWith(Outcome outcome, const Trace& trace, std::string_view detail) {
  outcome.result.reset();
  if (!outcome.error) outcome.error = trace.makeError(QMTErrorCode::kGeneral, "{}", detail);
  return outcome;
}

// Gives a result that holds a pairing token, or an error.
Task<Outcome> signInRemotely(std::shared_ptr<PasskeyService> passkeyService, Json rcr,
                             std::string userId, Trace trace) {
  trace.debug("[Cross-Device] Authenticating with remote passkey");
  Outcome signedIn;
  if (passkeyService) signedIn = co_await passkeyService->authenticateWithRcr(rcr, userId);

  if (!signedIn.succeeded()) {
    co_return failedWith(logged(trace, "[Cross-Device] Passkey authentication failed", signedIn),
                         trace, "Cross-device passkey authentication failed");
  }
  trace.debug("[Cross-Device] Passkey authenticated, creating MPC credential");
  if (!json::text_member(*signedIn.result, "token")) {
    trace.error("[Cross-Device] No pairing token in auth result");
    co_return failedWith(std::move(signedIn), trace,
                         "No pairing token received from authentication");
  }
  co_return signedIn;
}

}  // namespace

Task<Outcome> EnrollmentService::addMpcWithRemotePasskeyAuth(std::string userId,
                                                             ServerEnrollmentState serverState) {
  const auto self = shared_from_this();
  const Trace trace;
  trace.debug("[Cross-Device] Starting cross-device migration for user: {}", userId);
  if (!serverState.rcr) {
    trace.error("[Cross-Device] No RCR in server state");
    co_return trace.fail(QMTErrorCode::kGeneral, "Invalid server state for cross-device migration");
  }
  Outcome signedIn = co_await signInRemotely(passkeyService_, *serverState.rcr, userId, trace);
  if (signedIn.error) co_return signedIn;

  if (serverState.identityId) {
    trace.debug("[Cross-Device] Using identity_id: {}", serverState.identityId);
    RelyingParty::storeIdentityMapping(userId, serverState.identityId);
  } else {
    trace.debug("[Cross-Device] No identity_id in server state, MPC service will handle");
  }
  Outcome created = co_await mpcService_->createMpcCredential(
      userId, {.token = json::text_member(*signedIn.result, "token")});
  if (created.error) co_return logged(trace, "[Cross-Device] MPC creation failed", created);

  const auto passkeyId = credentialIdOf(*signedIn.result);
  trace.debug("[Cross-Device] Tracking passkey credential used for authentication: {}",
              passkeyId.value_or("unknown"));
  CredentialManager::storeCredential(userId, passkeyId, CredentialType::kPasskey);
  trace.debug("[Cross-Device] ✓ Cross-device migration complete - MPC credential added");
  co_return created;
}

Task<Outcome> EnrollmentService::attemptRemotePasskeyAuthThenFallbackToEnrollment(
    Request request, ServerEnrollmentState serverState) {
  const Trace& trace = request.trace;
  if (!serverState.rcr) {
    trace.debug(
        "[Enrollment] Local=NONE, server has passkey but no RCR available - proceeding with fresh "
        "enrollment");
    co_return co_await proceedWithEnrollment(request);
  }

  trace.debug(
      "[Enrollment] Local=NONE, server has passkey - attempting to authenticate with existing "
      "passkey before falling back to fresh enrollment");
  Outcome added = co_await addMpcWithRemotePasskeyAuth(request.userId, std::move(serverState));
  if (!added.error) co_return added;
  trace.debug(
      "[Enrollment] Existing-passkey authentication failed ({}) - falling back to fresh enrollment",
      added.error->message());
  co_return co_await proceedWithEnrollment(request);
}

}  // namespace qmt
