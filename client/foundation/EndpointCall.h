// What the flows of endpoints.h have in common.
#pragma once

#include <string>
#include <string_view>

#include "client/foundation/Trace.h"
#include "client/foundation/endpoints.h"

namespace qmt::endpoints {

// One request for one user, under a trace id of its own.
class EndpointCall {
 public:
  EndpointCall(Party party, std::string userId)
      : party_(std::move(party)), userId_(std::move(userId)) {}

  // The members that every body begins with: the user id and the application id.
  Json userBody() const;
  // The same with the bundle identifier.
  Json bundleBody() const;

  // The identity id in memory if it serves this user; if it is someone else's, the user's stored
  // one; if there is none in memory, none. Fails (104) when it needs a stored one that is damaged
  // or cannot be read, so that no request goes out under another identity, or none.
  Result<Text> identityId() const;
  // The two-party credential id in memory if it serves this user, else the stored one of a user
  // who holds that credential on this device.
  Text credentialId() const;
  // Adds "identity_id" when there is one, and returns it; fails as identityId does.
  Result<Text> addIdentity(Json& body) const;

  Reply post(std::string endpoint, Json body) const;
  // Without the environment and the extra members.
  Reply postAsItIs(const std::string& endpoint, Json body) const;
  // Make the identity id that the reply names, if any, the user's current and stored one, unless it
  // cannot be taken on (identityClaims.h). The first is for replies that come before the user has
  // a share under it, and fails the call; the second for replies after that, and logs at Warn
  // while the user keeps the identity id that they had.
  Result<void> takeIdentity(const Json& reply) const;
  void adoptIdentity(const Json& reply) const;

  const Trace& trace() const { return trace_; }
  // Logs why the call cannot go on, and makes that an error of code 0.
  std::unexpected<QMTError> refuse(std::string_view reason) const;

 private:
  Party party_;
  std::string userId_;
  Trace trace_;
};

// The reply's "identity_id" when that is a text and not empty.
Text identityIn(const Json& reply);

bool listsCredentials(const Json& requestOptions);

}  // namespace qmt::endpoints
