// The platform's ceremonies with their retries, and the registration of a passkey.
#include "client/ceremonies/PasskeyService.h"

#include <qmt/platform/UserDefaults.h>

#include "client/ceremonies/failures.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/endpoints.h"
#include "client/foundation/persistence.h"
#include "client/foundation/webauthnJson.h"

namespace qmt {
namespace {

// Counts the first try too, so at most two delays occur, four seconds of waiting in all.
constexpr int kAttempts = 3;
constexpr std::chrono::seconds kRetryDelay{2};

// A call of the provider, and its words for the log.
struct PlatformCeremony {
  // Called with std::invoke on a shared pointer to the provider, so one retry loop serves both
  // registration and assertion.
  Task<PasskeyResult> (PasskeyProvider::*attempt)(Json options);
  std::string_view succeeded;
  std::string_view retrying;
  std::string_view failed;
};

constexpr PlatformCeremony kRegistration{
    &PasskeyProvider::createPasskeyWithChallenge,
    "[VNT] Passkey created successfully",
    "[VNT] AASA verification error",
    "[VNT] Passkey creation error",
};
constexpr PlatformCeremony kAssertion{
    &PasskeyProvider::authenticatePasskey,
    "[VNT] Passkey assertion retrieved successfully",
    "[VNT] AASA verification error during authentication",
    "[VNT] Passkey authentication error",
};

// Any other error is final at the first attempt. That matters for the provider's kSuperseded:
// trying again would in turn end the newer ceremony that took its place.
bool mayPassLater(const platform::Error& error) {
  return error.domain == platform::kPasskeyErrorDomain &&
         error.code == platform::kPasskeyDomainNotAssociated;
}

// The parameters are taken by value because the coroutine's frame must own them across its
// suspensions; the provider thus stays alive through the delays even if the service does not.
Task<PasskeyResult> runWithRetries(PlatformCeremony ceremony,
                                   std::shared_ptr<PasskeyProvider> provider, Json options,
                                   Trace trace) {
  for (int attempt = 1;; ++attempt) {
    // The options are copied into each attempt, since a later one may need them again.
    auto credential = co_await std::invoke(ceremony.attempt, provider, options);
    if (credential) {
      trace.debug("{}", ceremony.succeeded);
      co_return credential;
    }
    // With three attempts, failures 1 and 2 that may pass later lead to a delay and another try,
    // and failure 3 is returned as it is. This is also the loop's only way out on failure, as the
    // for statement has no condition.
    if (attempt == kAttempts || !mayPassLater(credential.error())) {
      trace.error("{}: {}", ceremony.failed, credential.error().description);
      co_return credential;
    }
    // Names the attempt to come: after the first failure the log says 2/3.
    trace.debug("{}, retrying ({}/{})...", ceremony.retrying, attempt + 1, kAttempts);
    co_await onMainQueueAfter(kRetryDelay);
  }
}

// Conversion for the host comes after the last retry, because mayPassLater needs the platform's
// own domain and code, which failureOf does not keep for most errors.
Task<Result<Json>> hostResultOf(Task<PasskeyResult> ceremony, Trace trace) {
  auto credential = co_await std::move(ceremony);
  if (!credential) co_return std::unexpected(PasskeyService::failureOf(credential.error(), trace));
  co_return *std::move(credential);
}

}  // namespace

// Damage of a passkey is for good: the relying party knows no other key for it, and a new one
// comes only with a new enrolment.
QMTError PasskeyService::failureOf(const platform::Error& error, const Trace& trace) {
  // The provider's own errors take this path as well. Only the description survives, so a host
  // sees code 0 for both a superseded ceremony and an invalid challenge.
  if (error.domain != platform::kStorageErrorDomain) {
    return trace.makeError(QMTErrorCode::kGeneral, "{}", error.description);
  }
  if (error.code == static_cast<int>(platform::Status::kDamaged)) {
    return SecureEnclave::lostForGood("The passkey stored on this device is damaged").error();
  }
  return storageFailureOf(error.code, trace);
}

// Separate from failureOf because the sign-in calls it directly when the damaged passkey is not
// the user's own, where failureOf would report the loss as permanent.
QMTError PasskeyService::storageFailureOf(int status, const Trace& trace) {
  return trace.makeError(QMTErrorCode::kStorageAccessFailed,
                         "The device's passkeys could not be read or written: OSStatus={}", status);
}

PasskeyService::PasskeyService(std::shared_ptr<PasskeyProvider> passkeyProvider,
                               std::shared_ptr<RelyingParty> relyingParty,
                               ClientProvider clientProvider)
    : passkeyProvider_(std::move(passkeyProvider)),
      relyingParty_(std::move(relyingParty)),
      clientProvider_(std::move(clientProvider)) {}

Task<Result<Json>> PasskeyService::createPasskeyWithChallenge(Json creationOptions, Trace trace) {
  return hostResultOf(
      runWithRetries(kRegistration, passkeyProvider_, std::move(creationOptions), trace), trace);
}

Task<Result<Json>> PasskeyService::authenticatePasskeyWithRetry(Json requestOptions, Trace trace) {
  return hostResultOf(assertionWithRetries(std::move(requestOptions), trace), trace);
}

// Gives the platform's error unconverted. The sign-in needs its domain and code to tell a missing
// or damaged passkey from other failures, while authenticatePasskeyWithRetry converts it for the
// host.
Task<PasskeyResult> PasskeyService::assertionWithRetries(Json requestOptions, Trace trace) {
  return runWithRetries(kAssertion, passkeyProvider_, std::move(requestOptions), std::move(trace));
}

Task<Outcome> PasskeyService::createPasskeyCredential(std::string userId,
                                                      std::string userVerification) {
  // Keeps the service alive until the flow ends, since relyingParty_ and passkeyProvider_ are used
  // again after suspensions.
  const auto self = shared_from_this();
  const Trace trace;
  if (userId.empty()) co_return missingUserId(trace, "Passkey creation");
  trace.debug("[VNT] Creating passkey credential for user: {} (userVerification: {})", userId,
              userVerification);

  const auto challenge = co_await endpoints::vntRegistrationStart(relyingParty_, userId);
  if (!challenge) co_return logged(trace, "[VNT] Registration start failed", challenge.error());
  trace.debug("[VNT] Registration start successful, received PA challenge");
  const auto options = creationOptionsIn(*challenge);
  if (!options) co_return missingOptions(trace);

  trace.debug("[VNT] Creating passkey with userVerification: {}", userVerification);
  const auto passkey =
      co_await createPasskeyWithChallenge(withUserVerification(*options, userVerification), trace);
  if (!passkey) co_return logged(trace, "[VNT] Passkey creation failed", passkey.error());
  trace.debug("[VNT] Passkey credential created successfully");

  // The relying party must accept the passkey before anything is recorded on the device. If the
  // finish fails, the records of an earlier passkey are still untouched.
  auto finish = co_await endpoints::vntRegistrationFinish(relyingParty_, *passkey, userId);
  if (!finish) co_return logged(trace, "[VNT] Registration finish failed", finish.error());

  // A credential without an id gives an empty string, for which recordPasskey stores only the
  // marker.
  const std::string id = credentialIdOf(*passkey).value_or("");
  // The id and the marker are two writes, so they share one transaction.
  if (const auto recorded = writeTogether([&] { return recordPasskey(userId, id, trace); }, trace);
      !recorded) {
    co_return logged(trace, "[VNT] Passkey credential ID could not be stored", recorded.error());
  }
  trace.debug("[VNT] Passkey credential ID stored: {}", id);
  trace.debug("[VNT] Passkey credential created and stored for user: {}", userId);
  co_return Outcome::success(*std::move(finish));
}

Task<Outcome> PasskeyService::addPasskeyToExistingIdentity(std::string userId,
                                                           std::string userVerification) {
  // The flow is the same as for any other passkey registration; only this log line sets it apart.
  Trace().debug("[Migration] Adding passkey to existing MPC identity for user: {}", userId);
  return createPasskeyCredential(std::move(userId), std::move(userVerification));
}

// Writes to the user defaults report no failure, so they are read back. The id goes first: while
// the marker is still the earlier passkey's, the earlier id can be put back. The id is kept as the
// platform gave it, as records of earlier versions and the sign-in's metadata hold it, and the
// read-backs, which normalize, are compared in that form.
Result<> PasskeyService::recordPasskey(const std::string& userId, const std::string& credentialId,
                                       const Trace& trace) {
  const std::string id = RelyingParty::normalizeCredentialId(credentialId);
  const std::string idKey = std::string(kPasskeyCredentialPrefix).append(userId);
  // Read before the first write, and straight from the defaults, so that a failure can put back
  // the text exactly as it was stored and not in normalized form.
  const auto earlierId = platform::UserDefaults().text(idKey);
  if (!id.empty()) RelyingParty::storePasskeyCredentialID(credentialId, userId);
  // An empty id has nothing to read back, so this step counts as done and the marker alone decides
  // the result.
  const bool idStored = id.empty() || RelyingParty::lookupPasskeyCredentialID(userId) == id;
  // Written only once the new id has proved readable. Otherwise the marker would vouch for a
  // passkey whose id is not there.
  if (idStored) CredentialManager::storeCredential(userId, credentialId, CredentialType::kPasskey);
  const bool marked =
      idStored &&
      (id.empty() ? CredentialManager::readMarker(userId, CredentialType::kPasskey) == true
                  : CredentialManager::getCredentialId(userId, CredentialType::kPasskey) == id);
  if (marked) return {};
  // If "abc" was stored and the new "xyz" does not read back, the marker was never touched and
  // "abc" is written again. Where no id was stored before, the key is removed, so that no id is
  // left from the failed attempt.
  if (earlierId) {
    RelyingParty::storePasskeyCredentialID(earlierId, userId);
  } else {
    removeDefault(idKey);
  }
  return trace.fail(QMTErrorCode::kStorageAccessFailed,
                    "Failed to store the passkey's credential ID");
}

// Shared by registration and sign-in. The error that it returns converts to an Outcome in their
// co_return.
QMTError PasskeyService::missingOptions(const Trace& trace) {
  trace.error("[VNT] No publicKey found in server challenge");
  return trace.makeError(QMTErrorCode::kGeneral, "No publicKey found in server challenge");
}

}  // namespace qmt
