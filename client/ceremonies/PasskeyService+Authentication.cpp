// Signing in with a passkey, and the two-party assertion that the relying party may chain to it.
#include "base/json.h"
#include "client/ceremonies/Base64URLHelper.h"
#include "client/ceremonies/PasskeyService.h"
#include "client/ceremonies/ceremonies.h"
#include "client/ceremonies/failures.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/endpoints.h"
#include "client/foundation/jsonValues.h"
#include "client/foundation/persistence.h"
#include "client/foundation/webauthnJson.h"

namespace qmt {
namespace {

Outcome passkeyOnly(Json assertion, const Json& finishReply) {
  for (const std::string_view name : {"token", "identity_id"}) {
    if (const Json& value = json::member(finishReply, name); !value.is_null()) {
      assertion[name] = value;
    }
  }
  assertion["authenticationType"] = "passkey";
  return Outcome::success(std::move(assertion));
}

// Which of the device's passkeys the options let the platform take, as the provider reads them:
// those that they name, or any of the relying party's where they name none.
enum class Choice { kOthersOnly, kTheUsersAlone, kTheUsersAmongOthers };

Choice choiceOf(const Json& requestOptions, const std::string& credentialId) {
  const Json* descriptors = json::array_member(requestOptions, "allowCredentials");
  if (!descriptors) return Choice::kTheUsersAmongOthers;
  const auto wanted = Base64URLHelper::decodeBase64URLString(credentialId);
  bool namesTheUsers = false;
  bool namesOthers = false;
  for (const Json& descriptor : *descriptors) {
    const auto id = Base64URLHelper::decodeBase64URLString(json::member(descriptor, "id"));
    if (!id) continue;
    const bool theUsers = wanted && id == wanted;
    namesTheUsers = namesTheUsers || theUsers;
    namesOthers = namesOthers || !theUsers;
  }
  if (!namesTheUsers && !namesOthers) return Choice::kTheUsersAmongOthers;
  if (!namesTheUsers) return Choice::kOthersOnly;
  return namesOthers ? Choice::kTheUsersAmongOthers : Choice::kTheUsersAlone;
}

// The platform fails only when none of the passkeys that it may take will do. Where the user's own
// is among them, that one is damaged or gone, which is for good and has the way out. Where it is
// not, the damage is another passkey's, which un-enrolling this user would not mend.
QMTError assertionFailure(const platform::Error& error, const Json& requestOptions,
                          const std::string& credentialId, const Trace& trace) {
  const bool lacking =
      error.domain == platform::kPasskeyErrorDomain && error.code == platform::kPasskeyNotFound;
  const bool damaged = error.domain == platform::kStorageErrorDomain &&
                       error.code == static_cast<int>(platform::Status::kDamaged);
  if (!lacking && !damaged) return PasskeyService::failureOf(error, trace);
  const Choice choice = choiceOf(requestOptions, credentialId);
  if (choice == Choice::kOthersOnly) {
    if (lacking) return PasskeyService::failureOf(error, trace);
    trace.error("[VNT] A passkey that the relying party asked for, not the user's, is damaged");
    return PasskeyService::storageFailureOf(error.code, trace);
  }
  trace.error("[VNT] The passkey that this device recorded for the user is not on it intact");
  if (lacking) {
    return SecureEnclave::lostForGood("This device no longer holds the user's passkey").error();
  }
  return SecureEnclave::lostForGood(choice == Choice::kTheUsersAlone
                                        ? "The passkey stored on this device is damaged"
                                        : "This device no longer holds the user's passkey intact")
      .error();
}

Json dualMetadata(const std::optional<Json>& ceremonyMetadata) {
  Json metadata = {{"credential_type", "vantrel"}, {"passkey_credential_used", "true"}};
  const Json entries = objectOrEmpty(ceremonyMetadata.value_or(Json()));
  for (const auto& [name, value] : entries.items()) {
    if (value.is_string()) metadata[name] = value;
  }
  return metadata;
}

}  // namespace

Task<Outcome> PasskeyService::authenticateWithPasskey(std::string userId,
                                                      std::string userVerification,
                                                      std::optional<std::string> mpcCredentialId) {
  const auto self = shared_from_this();
  const Trace trace;
  if (userId.empty()) co_return missingUserId(trace, "Passkey authentication");
  trace.debug("[VNT] Authenticating user with passkey: {} (userVerification: {})", userId,
              userVerification);

  if (!CredentialManager::hasCredential(userId, CredentialType::kPasskey)) {
    trace.error("[VNT] User does not have passkey credential");
    co_return trace.fail(QMTErrorCode::kNotEnrolled, "User does not have passkey credential");
  }
  const auto storedId = requirePasskeyCredentialId(userId, trace);
  if (!storedId) co_return storedId.error();
  const auto& credentialId = *storedId;
  trace.debug("[VNT] Credential ID lookup result for user {}: {}", userId,
              credentialId.value_or("<NULL>"));
  if (!credentialId) {
    // The marker says that the user holds a passkey here, so a lost id is damage, not a user who
    // never enrolled: the check and the list still show the user.
    trace.error("[VNT] Passkey credential ID not found for user");
    co_return SecureEnclave::lostForGood("Passkey credential ID not found").error();
  }
  // The start names the id in memory for the chain, so what the caller read takes its place:
  // another client or process may have enrolled the user again since this one last signed them in,
  // and the relying party would then chain the passkey's assertion to a credential that is gone.
  if (relyingParty_->credentialIDForUser(userId) != mpcCredentialId) {
    relyingParty_->setCredentialID(mpcCredentialId, userId);
    trace.debug("[VNT] Restored MPC credential ID from storage: {}",
                mpcCredentialId.value_or("none"));
  }
  co_return co_await assertPasskey(userId, *credentialId, userVerification, trace);
}

Task<Outcome> PasskeyService::assertPasskey(std::string userId, std::string credentialId,
                                            std::string userVerification, Trace trace) {
  trace.debug("[VNT] About to call vntAuthenticationStart with userId={}, credentialId={}", userId,
              credentialId);
  const auto challenge =
      co_await endpoints::vntAuthenticationStart(relyingParty_, userId, credentialId);
  if (!challenge) {
    // The start names the two-party credential as well, which the relying party may not know.
    co_return logged(trace, "[VNT] Authentication start failed",
                     withWayOutWhereRefused(challenge.error()));
  }
  trace.debug("[VNT] Authentication start successful, received PA challenge");
  auto options = requestOptionsIn(*challenge);
  if (!options) co_return missingOptions(trace);

  (*options)["userVerification"] = userVerification;
  trace.debug("[VNT] Getting passkey assertion with userVerification: {}", userVerification);
  const auto assertion = co_await assertionWithRetries(*options, trace);
  if (!assertion) {
    co_return logged(trace, "[VNT] Passkey get failed",
                     assertionFailure(assertion.error(), *options, credentialId, trace));
  }
  trace.debug("[VNT] Passkey assertion retrieved successfully");

  const auto finish =
      co_await endpoints::vntAuthenticationFinish(relyingParty_, userId, *assertion);
  if (!finish) co_return logged(trace, "[VNT] Authentication finish failed", finish.error());
  trace.debug("[VNT] Passkey authentication finish successful for user: {}", userId);
  co_return co_await chainMpcAuthentication(userId, *assertion, *finish, trace);
}

Task<Outcome> PasskeyService::chainMpcAuthentication(std::string userId, Json assertion,
                                                     Json finishReply, Trace trace) {
  const auto pairingToken = json::text_member(finishReply, "token");
  if (json::member(finishReply, "rcr").is_null() || !pairingToken) {
    trace.warn("[VNT] No RCR or token in response - returning passkey-only result");
    co_return passkeyOnly(std::move(assertion), finishReply);
  }
  const auto options = requestOptionsIn(finishReply);
  if (!options) {
    trace.error("[VNT] No publicKey found in RCR");
    co_return trace.fail(QMTErrorCode::kMissingArgument,
                         "No publicKey found in RCR for MPC authentication");
  }
  if (!clientProvider_) {
    trace.warn("[VNT] No clientProvider - returning passkey-only result (MPC auth skipped)");
    co_return passkeyOnly(std::move(assertion), finishReply);
  }

  trace.debug("[VNT] Step 5: Starting MPC authentication with RCR and pairing token");
  const auto client = clientProvider_(userId);
  if (!client) co_return logged(trace, "[VNT] MPC authentication failed", client.error());
  if (!*client) {
    trace.error("[VNT] Failed to get FIDO2Client for user: {}", userId);
    co_return trace.fail(QMTErrorCode::kGeneral,
                         "Failed to get FIDO2Client for MPC authentication");
  }
  Outcome chained = co_await ceremonies::internal_webauthnGet(*client, *options, pairingToken,
                                                              ceremonies::markedFor(userId, trace));
  if (chained.error) co_return logged(trace, "[VNT] MPC authentication failed", *chained.error);
  trace.debug("[VNT] MPC authentication successful - dual credential authentication complete");
  chained.metadata = dualMetadata(chained.metadata);
  co_return chained;
}

Task<Outcome> PasskeyService::authenticateWithRcr(Json rcr, std::string userId) {
  const Trace trace;
  if (rcr.is_null() || userId.empty()) {
    trace.error("[Cross-Device] RCR and userId are required");
    co_return trace.fail(QMTErrorCode::kMissingArgument, "RCR and userId are required");
  }
  trace.error("[Cross-Device] Passkey authentication not supported on iOS Simulator");
  co_return trace.fail(QMTErrorCode::kGeneral,
                       "User already enrolled on another device. Passkey authentication requires "
                       "a real iOS device. Please test on physical device or use a different "
                       "userId for each simulator.");
}

}  // namespace qmt
