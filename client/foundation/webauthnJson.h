// The members of the relying party's replies, and of credentials, that the flows pass on. A member
// of the wrong kind reads as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <qmt/json.h>

namespace qmt {

// The objects under "ccr"."publicKey" and "rcr"."publicKey" of a reply.
std::optional<Json> creationOptionsIn(const Json& reply);
std::optional<Json> requestOptionsIn(const Json& reply);

// The creation options with that keyword in their "authenticatorSelection".
Json withUserVerification(Json creationOptions, std::string_view userVerification);

// The credential's "rawId", or else its "id".
std::optional<std::string> credentialIdOf(const Json& credential);

// A copy of the member when it is an object.
std::optional<Json> objectIn(const Json& value, std::string_view name);

}  // namespace qmt
