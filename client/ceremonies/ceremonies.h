// FIDO2Client's ceremonies as flows, for the library's own use; <qmt/FIDO2Client.h> has their
// contracts. Each takes the consumer id that is configured when it is called.
//
//   auto outcome = co_await ceremonies::webauthnGet(client, options);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qmt/FIDO2Client.h>

#include "client/ceremonies/Outcome.h"

namespace qmt::ceremonies {

using Client = std::shared_ptr<FIDO2Client>;
using Text = std::optional<std::string>;

// Writes that belong with a new credential, such as the records that say who holds it. A create
// runs them in the transaction that stores the share, after it, so that a crash leaves both or
// neither; a failure fails the create. Given the credential.
using Alongside = std::function<Result<>(const Json&)>;

// Each gives a result or an error.
Task<Outcome> webauthnCreate(Client client, Json options, Alongside alongside = {});
Task<Outcome> webauthnGet(Client client, Json options);
// The same, with a check that runs in the store's turn, before anything of the store is read. An
// operation of another client or process may have gone first; the check's failure ends the get.
Task<Outcome> webauthnGet(Client client, Json options, std::function<Result<>()> inTurn);

// The same with a pairing token, which ties the ceremony to a passkey's. With one, even an empty
// one, the options keep their "userVerification"; one that is not empty reaches the service, and
// makes the assertion claim user verification.
Task<Outcome> internal_webauthnCreate(Client client, Json options, Text pairingToken,
                                      Alongside alongside = {});
Task<Outcome> internal_webauthnGet(Client client, Json options, Text pairingToken);

// Gives neither result nor error when nothing is stored. `requiresBiometrics`, when given, stands
// in for the configuration's setting in this one read.
Task<Outcome> webauthnRetrieve(Client client, Text traceId = std::nullopt,
                               std::optional<bool> requiresBiometrics = std::nullopt);

}  // namespace qmt::ceremonies
