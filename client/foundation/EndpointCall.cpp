#include "client/foundation/EndpointCall.h"

#include "base/fallible.h"
#include "base/json.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/awaitReply.h"
#include "client/foundation/identityClaims.h"
#include "client/foundation/jsonValues.h"
#include "client/foundation/persistence.h"
#include "client/foundation/texts.h"

namespace qmt::endpoints {
namespace {

Reply send(const RelyingParty& party, const std::string& endpoint, Json body, const Text& traceId) {
  return awaitReply([&](JSONCompletion done) {
    party.networkClient()->makePostRequest(endpoint, std::move(body), traceId, std::move(done));
  });
}

}  // namespace

Reply makePostRequest(Party party, std::string endpoint, Json body, Text traceId) {
  if (body.is_null()) body = Json::object();
  if (!body.is_object()) {
    co_return Trace(traceId).fail(QMTErrorCode::kJSONSerialization, "JSON Serialization Error");
  }
  if (const Text id = party->applicationId()) body.emplace("application_id", *id);
  body.update(objectOrEmpty(party->addlRelyingPartyBodyProps()));
  if (const Text name = party->applicationEnvironment()) body["environment"] = *name;
  co_return co_await send(*party, endpoint, std::move(body), traceId);
}

Json EndpointCall::userBody() const {
  Json body = {{"customer_defined_identifier", userId_}};
  if (const Text id = party_->applicationId()) body["application_id"] = *id;
  return body;
}

Json EndpointCall::bundleBody() const {
  Json body = userBody();
  body["bundle_identifier"] = party_->bundleIdentifier();
  return body;
}

Result<Text> EndpointCall::identityId() const {
  const Text own = party_->identityIDForUser(userId_);
  if (own || !party_->identityID()) return own;
  return requireIdentityMapping(userId_, trace_);
}

// Unlike the identity id, the two-party credential id does not depend on what another user left
// in memory: a user who holds that credential here always names it, and one who does not (never
// enrolled it, or un-enrolled) names none, even if an id from earlier is still stored.
Text EndpointCall::credentialId() const {
  if (Text own = party_->credentialIDForUser(userId_); hasText(own)) return own;
  if (!CredentialManager::hasCredential(userId_, CredentialType::kMpc)) return std::nullopt;
  return RelyingParty::lookupMpcCredentialID(userId_);
}

Result<Text> EndpointCall::addIdentity(Json& body) const {
  Text id = QMT_TRY(identityId());
  if (!hasText(id)) return std::nullopt;
  body["identity_id"] = *id;
  return id;
}

Reply EndpointCall::post(std::string endpoint, Json body) const {
  return makePostRequest(party_, std::move(endpoint), std::move(body), trace_.id());
}

Reply EndpointCall::postAsItIs(const std::string& endpoint, Json body) const {
  return send(*party_, endpoint, std::move(body), trace_.id());
}

Result<void> EndpointCall::takeIdentity(const Json& reply) const {
  const Text id = identityIn(reply);
  if (!id) return {};
  const auto conflict = adoptIdentityId(*party_, userId_, *id);
  if (!conflict) return {};
  logger.error("{}", conflict->reason);
  return trace_.fail(conflict->code(), "{}", conflict->reason);
}

void EndpointCall::adoptIdentity(const Json& reply) const {
  const Text id = identityIn(reply);
  if (!id) return;
  if (const auto conflict = adoptIdentityId(*party_, userId_, *id)) {
    logger.warn("{} - keeping the identity id that the user had", conflict->reason);
  }
}

std::unexpected<QMTError> EndpointCall::refuse(std::string_view reason) const {
  logger.debug("[VNT] {}", reason);
  return trace_.fail(QMTErrorCode::kGeneral, "{}", reason);
}

Text identityIn(const Json& reply) {
  const Text id = json::text_member(reply, "identity_id");
  return hasText(id) ? id : std::nullopt;
}

bool listsCredentials(const Json& requestOptions) {
  const Json* const allowed = json::array_member(requestOptions, "allowCredentials");
  return allowed != nullptr && !allowed->empty();
}

}  // namespace qmt::endpoints
