#include "base/json.h"
#include "client/foundation/EndpointCall.h"
#include "client/foundation/jsonValues.h"
#include "client/foundation/texts.h"
#include "client/foundation/webauthnJson.h"

namespace qmt::endpoints {
namespace {

constexpr const char* kRegistrationStart = "api/passkey/registration/create-identity-then-start";

constexpr std::string_view kNoCredential = "No Platform Authenticator Credential provided!";
constexpr std::string_view kNoCreationOptions =
    "Platform Authority Challenge's Public Key was not found!";

// Asks the service to link a two-party ceremony to the passkey's.
void addChain(Json& body, const Text& credentialId) {
  body["chain_handoff"] = "internal";
  body["chain_credential_id"] = credentialId ? Json(*credentialId) : Json();
}

void logMissingChallenge(const QMTError& error) {
  logger.debug(
      "[VNT] Unable to retrieve Platform Authority Challenge from Relying Party Server: {}", error);
}

void logRejectedResponse(const QMTError& error) {
  logger.debug("[VNT] Platform Authenticator response was invalid: {}", error);
}

void logFailedAuthenticationStart(const Json& body, const QMTError& error) {
  logger.error("[VNT] Authentication start FAILED");
  logger.error("[VNT] - Sent userId: {}", json::member(body, "customer_defined_identifier"));
  logger.error("[VNT] - Sent credentialId: {}", json::member(body, "credential_id"));
  logger.error("[VNT] - Sent identity_id: {}", identityIn(body).value_or("<MISSING>"));
  logger.error("[VNT] - Server error: {}", error);
  logMissingChallenge(error);
}

void resolveIdentity(RelyingParty& party, const std::string& userId) {
  if (party.identityID() && party.cachedUserId() == userId) return;
  if (const Text stored = RelyingParty::lookupIdentityMapping(userId); hasText(stored)) {
    party.setIdentityID(stored, userId);
    party.setCachedUserId(userId);
    logger.debug("[VNT] Loaded identity_id from storage: {}", quotedText(*stored));
  } else {
    logger.warn("[VNT] No identity_id found for user {} - authentication may fail", userId);
  }
}

Json registrationResult(const Json& reply, const std::string& credentialId) {
  Json result = objectOrEmpty(reply);
  result["credentialID"] = credentialId;
  if (const Text token = json::text_member(reply, "token"); hasText(token)) {
    result["pairingToken"] = *token;
    logger.debug("[VNT] Received pairingToken from registration finish");
  }
  const auto creation = creationOptionsIn(reply);
  if (const auto linked = creation ? creation : requestOptionsIn(reply)) {
    result["linkedPublicKey"] = *linked;
    logger.debug("[VNT] Extracted linked QMT publicKey from passkey finish response");
  } else {
    logger.warn("[VNT] No QMT publicKey in passkey finish response (ccr/rcr not present)");
  }
  return result;
}

}  // namespace

Reply vntRegistrationStart(Party party, std::string userId) {
  const EndpointCall call(std::move(party), userId);
  logger.debug("[VNT] Starting passkey registration for user: {}", userId);
  Json body = call.bundleBody();
  addChain(body, std::nullopt);

  auto reply = co_await call.post(kRegistrationStart, std::move(body));
  if (!reply) {
    logMissingChallenge(reply.error());
    co_return reply;
  }
  if (const Text identityId = identityIn(*reply)) {
    logger.debug("[VNT] Storing identity mapping from registration start: {} -> {}", userId,
                 quotedText(*identityId));
    if (auto taken = call.takeIdentity(*reply); !taken) co_return std::unexpected(taken.error());
  } else {
    logger.warn("[VNT] No identity_id in passkey registration start response");
  }
  const auto options = creationOptionsIn(*reply);
  if (!options) co_return call.refuse(kNoCreationOptions);
  if (!json::object_member(*options, "user")) {
    co_return call.refuse(
        "User for the Platform Authority Challenge Public Key's user node was not found!");
  }
  logger.debug("[VNT] Passkey registration start successful for user: {}", userId);
  co_return reply;
}

Reply vntRegistrationStartForExistingIdentity(Party party, std::string userId,
                                              std::string identityId, Text chainCredentialId) {
  const EndpointCall call(std::move(party), std::move(userId));
  logger.debug(
      "[VNT] Starting passkey registration for existing identity: {} (chainCredentialId={})",
      identityId, chainCredentialId.value_or("none"));
  Json body = call.userBody();
  body["identity_id"] = identityId;
  addChain(body, chainCredentialId);

  auto reply = co_await call.post(kRegistrationStart, std::move(body));
  if (!reply) {
    logger.debug("[VNT] Unable to retrieve Platform Authority Challenge for existing identity: {}",
                 reply.error());
    co_return reply;
  }
  if (!creationOptionsIn(*reply)) co_return call.refuse(kNoCreationOptions);
  logger.debug("[VNT] Registration start successful for existing identity");
  co_return reply;
}

Reply vntRegistrationFinish(Party party, Json credential, std::string userId) {
  const EndpointCall call(party, userId);
  logger.debug("[VNT] Finishing passkey registration for user: {}", userId);
  const Text givenId = credentialIdOf(credential);
  if (!givenId) co_return call.refuse(kNoCredential);
  const std::string credentialId = RelyingParty::normalizeCredentialId(*givenId);
  Json body = call.bundleBody();
  body["credential"] = std::move(credential);

  auto reply = co_await call.post("api/passkey/registration/finish", std::move(body));
  if (!reply) {
    logRejectedResponse(reply.error());
    co_return reply;
  }
  if (const Text identityId = identityIn(*reply)) {
    logger.debug("[VNT] Storing identity mapping from registration response: {} -> {}", userId,
                 quotedText(*identityId));
    call.adoptIdentity(*reply);
  } else {
    logger.warn(
        "[VNT] No identity_id in passkey registration response - this may cause authentication "
        "issues");
  }
  // The device's records of the passkey are the caller's to write, together with what it makes
  // of the passkey: written here, a crash or a failure after the reply would leave them alone, or
  // put them over those of a passkey that the user still has.
  party->setPasskeyCredentialID(credentialId);
  logger.debug("[VNT] Passkey credential ID kept in memory: {}", credentialId);

  Json result = registrationResult(*reply, credentialId);
  logger.debug("[VNT] Passkey registration finish successful");
  co_return result;
}

Reply vntAuthenticationStart(Party party, std::string userId, std::string credentialId) {
  const EndpointCall call(party, userId);
  logger.debug("[VNT] Starting passkey authentication for user: {}, credential: {}", userId,
               credentialId);
  resolveIdentity(*party, userId);
  Json body = call.bundleBody();
  body["credential_id"] = credentialId;
  addChain(body, call.credentialId().value_or(""));
  const auto identityId = call.addIdentity(body);
  if (!identityId) co_return std::unexpected(identityId.error());
  if (*identityId) {
    logger.debug("[VNT] Including identity_id in authentication start: {}",
                 quotedText(**identityId));
  } else {
    logger.error("[VNT] CRITICAL: No identity_id available for Vantrel authentication!");
  }
  logger.debug("[VNT] Authentication start payload: {}", body);

  auto reply = co_await call.post("api/passkey/authentication/start", body);
  if (!reply) {
    logFailedAuthenticationStart(body, reply.error());
    co_return reply;
  }
  call.adoptIdentity(*reply);
  const auto options = requestOptionsIn(*reply);
  if (!options) {
    co_return call.refuse("Public key not found in Relying Party Challenge!");
  }
  if (!listsCredentials(*options)) {
    co_return call.refuse("allowCredentials not found in Relying Party Challenge!");
  }
  logger.debug("[VNT] Passkey authentication start successful");
  co_return reply;
}

Reply vntAuthenticationFinish(Party party, std::string userId, Json assertion) {
  const EndpointCall call(std::move(party), userId);
  logger.debug("[VNT] Finishing passkey authentication for user: {}", userId);
  if (!credentialIdOf(assertion)) co_return call.refuse(kNoCredential);
  Json body = call.userBody();
  body["credential"] = std::move(assertion);
  const auto identityId = call.addIdentity(body);
  if (!identityId) co_return std::unexpected(identityId.error());
  if (*identityId) {
    logger.debug("[VNT] Including identity_id in authentication finish: {}",
                 quotedText(**identityId));
  } else {
    logger.warn(
        "[VNT] No identity_id available for authentication finish - server may fail to find "
        "credential");
  }

  auto reply = co_await call.postAsItIs("api/passkey/authentication/finish", std::move(body));
  if (reply) {
    logger.debug("[VNT] Passkey authentication finish successful");
  } else {
    logRejectedResponse(reply.error());
  }
  co_return reply;
}

}  // namespace qmt::endpoints
