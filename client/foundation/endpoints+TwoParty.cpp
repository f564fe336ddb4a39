#include "base/json.h"
#include "base/text.h"
#include "client/foundation/EndpointCall.h"
#include "client/foundation/texts.h"
#include "client/foundation/webauthnJson.h"

namespace qmt::endpoints {
namespace {

void logRegistrationPayload(const Json& body) {
  const Json& credential = json::member(body, "credential");
  const Json& id = json::member(credential, "id");
  const Json& rawId = json::member(credential, "rawId");
  const Json& response = json::member(credential, "response");
  const Json& clientData = json::member(response, "clientDataJSON");
  const Json& attestation = json::member(response, "attestationObject");

  logger.debug(
      "[FIELD TYPES] userId=string, id={}, rawId={}, type={}, clientDataJSON={}, "
      "attestationObject={}",
      id.type_name(), rawId.type_name(), json::member(credential, "type").type_name(),
      clientData.type_name(), attestation.type_name());
  const auto expectText = [](std::string_view name, const Json& value) {
    if (!value.is_string()) logger.warn("[TYPE ERROR] credential.{} is NOT a String!", name);
  };
  expectText("id", id);
  expectText("rawId", rawId);
  expectText("response.clientDataJSON", clientData);
  expectText("response.attestationObject", attestation);

  const auto size = [](const Json& value) {
    return value.is_string() ? value.get_ref<const std::string&>().size() : 0;
  };
  logger.debug(
      "[CREDENTIAL SIZES] rawId: {} bytes, attestationObject: {} bytes, clientDataJSON: {} bytes",
      size(rawId), size(attestation), size(clientData));
  if (const auto writable = json::serialize(body)) {
    logger.debug("[REGISTRATION PAYLOAD JSON] Total size: {} bytes\n{}", body.dump(2).size(),
                 LengthOf{body});
  } else {
    logger.warn("Failed to serialize payload to JSON: {}", writable.error());
  }
  logger.debug("finish-then-authentication-start payload: {}", LengthOf{body});
}

}  // namespace

Reply authenticationStart(Party party, std::string userId, Text credentialId) {
  const EndpointCall call(party, userId);
  if (!hasText(credentialId)) {
    co_return call.trace().fail(QMTErrorCode::kMissingArgument, "No credential ID provided");
  }
  logger.debug("authenticationStart - userId: {}, credentialId: {}", userId, credentialId);
  Json body = call.bundleBody();
  body["credential_id"] = *credentialId;
  const auto identityId = call.addIdentity(body);
  if (!identityId) co_return std::unexpected(identityId.error());
  if (*identityId) {
    logger.debug("authenticationStart - including identity_id: {}", *identityId);
  } else {
    logger.warn("authenticationStart - NO identity_id available!");
  }
  logger.debug("authenticationStart - full payload: {}", body);

  auto reply = co_await call.post("api/webauthn/authentication/start", std::move(body));
  if (reply) call.adoptIdentity(*reply);
  co_return reply;
}

Reply createIdentityThenRegistrationStart(Party party, std::string userId) {
  const EndpointCall call(party, userId);
  const std::string endpoint = "api/webauthn/registration/create-identity-then-start";
  logger.debug("createIdentityThenRegistrationStart called for userId: {}", userId);
  logger.debug("Calling server at: {}/{}", party->host(), endpoint);
  Json body = call.bundleBody();
  logger.debug("Request payload: {}", body);
  if (const auto added = call.addIdentity(body); !added) {
    co_return std::unexpected(added.error());
  }

  auto reply = co_await call.post(endpoint, std::move(body));
  if (!reply) {
    logger.debug("Server error: {}", reply.error().message());
    logger.warn(" No response from server!");
    co_return reply;
  }
  logger.debug("Server response received: {}", LengthOf{*reply});
  logger.debug("identity_id from server: {}", json::member(*reply, "identity_id"));
  // Before the options are kept: a reply whose identity cannot be taken on changes nothing.
  if (const Text identityId = identityIn(*reply)) {
    logger.debug("Storing identity mapping: {} -> {}", userId, quotedText(*identityId));
    if (auto taken = call.takeIdentity(*reply); !taken) co_return std::unexpected(taken.error());
    logger.debug("Identity mapping stored successfully");
  } else {
    logger.warn(" No valid identity_id in server response!");
  }
  party->setPublicKey(creationOptionsIn(*reply));
  co_return reply;
}

Reply registrationFinishAuthenticationStart(Party party, std::string userId, Json credential) {
  const EndpointCall call(party, userId);
  const Text rawId = json::text_member(credential, "rawId");
  Json body = call.bundleBody();
  body["credential"] = std::move(credential);
  const auto added = call.addIdentity(body);
  if (!added) co_return std::unexpected(added.error());
  const Text& sent = *added;
  logRegistrationPayload(body);

  auto reply = co_await call.post("api/webauthn/registration/finish-then-authentication-start",
                                  std::move(body));
  if (reply) {
    party->setCredentialID(rawId ? RelyingParty::normalizeCredentialId(*rawId) : rawId, userId);
    // The share was just made under the id that went out, whatever the markers say of the user.
    if (const Text named = identityIn(*reply);
        sent && isUuidText(*sent) && named && ascii_lower(*named) != ascii_lower(*sent)) {
      logger.warn("The relying party named identity id {} for a share made under {} - keeping {}",
                  quotedText(*named), *sent, *sent);
    } else {
      call.adoptIdentity(*reply);
    }
  }
  co_return reply;
}

}  // namespace qmt::endpoints
