// RelyingParty's requests as flows, for the library's own use; <qmt/RelyingParty.h> has their
// contracts. A reply is whatever JSON the service sent, so read it through base/json.h.
//
//   const auto reply = co_await endpoints::vntRegistrationStart(relyingParty_, userId);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qmt/RelyingParty.h>

#include "client/foundation/Result.h"
#include "client/foundation/Task.h"

namespace qmt::endpoints {

using Party = std::shared_ptr<RelyingParty>;
using Reply = Task<Result<Json>>;
using Text = RelyingParty::Text;

Reply makePostRequest(Party party, std::string endpoint, Json body, Text traceId);

Reply authenticationStart(Party party, std::string userId, Text credentialId);
Reply createIdentityThenRegistrationStart(Party party, std::string userId);
Reply registrationFinishAuthenticationStart(Party party, std::string userId, Json credential);

Reply vntRegistrationStart(Party party, std::string userId);
Reply vntRegistrationStartForExistingIdentity(Party party, std::string userId,
                                              std::string identityId, Text chainCredentialId);
// Unlike RelyingParty's, stores nothing on the device: the caller records the passkey with
// whatever else it makes of it, in one transaction.
Reply vntRegistrationFinish(Party party, Json credential, std::string userId);
Reply vntAuthenticationStart(Party party, std::string userId, std::string credentialId);
Reply vntAuthenticationFinish(Party party, std::string userId, Json assertion);

Reply checkServerCredentialState(Party party, std::string userId);
Reply getRemoteEnrollmentDetails(Party party, std::string userId, Text traceId);

}  // namespace qmt::endpoints
