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
#include "client/foundation/Trace.h"

namespace qmt::ceremonies {

using Client = std::shared_ptr<FIDO2Client>;
using Text = std::optional<std::string>;

// Writes that belong with a new credential, such as the records that say who holds it. A create
// runs them in the transaction that stores the share, after it, so that a crash leaves both or
// neither; a failure fails the create. Given the credential.
using Alongside = std::function<Result<>(const Json&)>;

// A check that runs in the store's turn, before anything of the store is read: an operation of
// another client or process may have gone first. Its failure ends the ceremony. It tells whether
// the device's records show the store holding a two-party credential; a store that then lacks its
// share, its state or its credential is damaged (104 and the way out), where a ceremony without
// such records takes it for a store that holds none yet.
using InTurn = std::function<Result<bool>()>;

// The check of a ceremony on behalf of the user: their two-party marker, which un-enrolment removes
// with every other record in one step.
InTurn markedFor(std::string userId, Trace trace);

// Each gives a result or an error.
Task<Outcome> webauthnCreate(Client client, Json options, Alongside alongside = {});
Task<Outcome> webauthnGet(Client client, Json options, InTurn inTurn = {});

// The same with a pairing token, which ties the ceremony to a passkey's. With one, even an empty
// one, the options keep their "userVerification"; one that is not empty reaches the service, and
// makes the assertion claim user verification.
Task<Outcome> internal_webauthnCreate(Client client, Json options, Text pairingToken,
                                      Alongside alongside = {});
Task<Outcome> internal_webauthnGet(Client client, Json options, Text pairingToken,
                                   InTurn inTurn = {});

// Gives neither result nor error when nothing is stored, unless the records that `inTurn` reads in
// the store's turn show the store holding a two-party credential: then the store's own copy answers
// for a credential's entry that holds none, and without that copy too it is damage, 104 and the way
// out. Without `inTurn`, the store's own records tell. `requiresBiometrics`, when given,
// stands in for the configuration's setting in this one read.
Task<Outcome> webauthnRetrieve(Client client, Text traceId = std::nullopt,
                               std::optional<bool> requiresBiometrics = std::nullopt,
                               InTurn inTurn = {});

}  // namespace qmt::ceremonies
