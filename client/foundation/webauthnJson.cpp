#include "client/foundation/webauthnJson.h"

#include "base/json.h"
#include "client/foundation/jsonValues.h"

namespace qmt {

std::optional<Json> creationOptionsIn(const Json& reply) {
  return objectIn(json::member(reply, "ccr"), "publicKey");
}

std::optional<Json> requestOptionsIn(const Json& reply) {
  return objectIn(json::member(reply, "rcr"), "publicKey");
}

Json withUserVerification(Json creationOptions, std::string_view userVerification) {
  Json& selection = creationOptions["authenticatorSelection"];
  selection = objectOrEmpty(selection);
  selection["userVerification"] = userVerification;
  return creationOptions;
}

std::optional<std::string> credentialIdOf(const Json& credential) {
  auto rawId = json::text_member(credential, "rawId");
  return rawId ? rawId : json::text_member(credential, "id");
}

std::optional<Json> objectIn(const Json& value, std::string_view name) {
  const Json* object = json::object_member(value, name);
  if (!object) return std::nullopt;
  return std::optional<Json>(std::in_place, *object);
}

}  // namespace qmt
