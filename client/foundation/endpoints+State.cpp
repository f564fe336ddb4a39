#include <algorithm>

#include "base/json.h"
#include "client/foundation/EndpointCall.h"
#include "client/foundation/jsonValues.h"
#include "client/foundation/texts.h"

namespace qmt::endpoints {
namespace {

Json credentialState(bool hasMpc, bool hasPasskey, const Text& identityId,
                     std::string_view remark = {}) {
  logger.debug("[RelyingParty] Server credential state: MPC={:d}, Passkey={:d}, IdentityID={}{}",
               hasMpc, hasPasskey, identityId ? quotedText(*identityId) : "null", remark);
  return {{"hasMpcCredential", hasMpc},
          {"hasPasskeyCredential", hasPasskey},
          {"identityId", identityId ? Json(*identityId) : Json()}};
}

// The service describes a user who cannot start a passkey ceremony in words alone.
std::optional<Json> stateInMessage(const Json& reply) {
  const std::string message = json::text_member(reply, "message").value_or("");
  const auto says = [&](std::initializer_list<std::string_view> phrases) {
    return std::ranges::any_of(phrases, [&](auto phrase) { return message.contains(phrase); });
  };
  if (says({"User not found", "identity not found"})) {
    logger.debug("[RelyingParty] Bootstrap: user not found - MPC=0, Passkey=0");
    return credentialState(false, false, std::nullopt);
  }
  if (says({"No Passkey Credentials", "Credential not active",
            "No active and valid credentials found"})) {
    logger.debug(
        "[RelyingParty] Bootstrap: user exists but no active passkey credentials - inferring "
        "MPC=1, Passkey=0");
    return credentialState(true, false, std::nullopt, " (inferred from bootstrap message)");
  }
  return std::nullopt;
}

Json stateInMembers(const Json& reply) {
  const Json* const challenge = json::object_member(reply, "rcr");
  const Json& source = challenge ? *challenge : reply;
  const Json& options = json::member(source, "publicKey");
  const auto flag = [&](std::string_view name) {
    return boolValue(json::member(source, name)).value_or(false);
  };

  bool hasPasskey = flag("hasVNTCred");
  if (!hasPasskey && listsCredentials(options)) {
    logger.debug("[RelyingParty] Inferred hasPasskeyCredential=true from allowCredentials");
    hasPasskey = true;
  }
  Text identityId = json::text_member(source, "identity_id");
  if (!identityId) identityId = json::text_member(reply, "identity_id");
  if (!identityId) identityId = json::text_member(json::member(options, "user"), "id");

  Json state = credentialState(flag("hasQMTCred"), hasPasskey, identityId);
  if (challenge) state["rcr"] = *challenge;
  return state;
}

}  // namespace

Reply checkServerCredentialState(Party party, std::string userId) {
  const EndpointCall call(std::move(party), userId);
  logger.debug("[RelyingParty] Checking server credential state for user: {}", userId);
  Json body = call.userBody();
  if (const auto added = call.addIdentity(body); !added) {
    co_return std::unexpected(added.error());
  }

  auto reply = co_await call.post("api/passkey/bootstrap/start", std::move(body));
  if (!reply) {
    logger.debug("[RelyingParty] Bootstrap check failed: {}", reply.error());
    co_return reply;
  }
  if (auto state = stateInMessage(*reply)) co_return *std::move(state);
  co_return stateInMembers(*reply);
}

Reply getRemoteEnrollmentDetails(Party party, std::string userId, Text traceId) {
  if (!hasText(traceId)) traceId = generateTraceId();
  logger.debug(
      "[RelyingParty] Using POST /api/v1/enrollment-details for remote enrollment check (user={}, "
      "traceId={})",
      userId, traceId);

  auto reply = co_await makePostRequest(std::move(party), "api/v1/enrollment-details",
                                        {{"customer_defined_identifier", userId}}, traceId);
  if (reply) {
    logger.debug(
        "[RelyingParty] POST /api/v1/enrollment-details completed for user={} traceId={} "
        "identity_id={}",
        userId, traceId, quotedText(json::text_member(*reply, "identity_id").value_or("<null>")));
  } else {
    logger.warn("[RelyingParty] POST /api/v1/enrollment-details failed for user={} traceId={}: {}",
                userId, traceId, reply.error());
  }
  co_return reply;
}

}  // namespace qmt::endpoints
