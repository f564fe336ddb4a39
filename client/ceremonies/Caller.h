#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/FIDO2Client.h>

#include "client/foundation/ClientIdentity.h"
#include "client/foundation/Task.h"
#include "client/foundation/Trace.h"

namespace qmt::ceremonies {

// On whose behalf an operation of FIDO2Client runs. It is settled when the host calls, so that no
// later change of the shared configuration can steer the operation to another user's store.
struct Caller {
  // Makes a given user id the configured consumer id. Fails with code 0 under the trace, and
  // changes nothing, for one that is no UUID.
  static Result<Caller> of(std::shared_ptr<FIDO2Client> client,
                           const std::optional<std::string>& userId = std::nullopt,
                           const Trace& trace = Trace());

  // For that consumer, without touching the shared configuration. Fails likewise.
  static Result<Caller> actingFor(std::shared_ptr<FIDO2Client> client,
                                  const std::string& consumerId, const Trace& trace = Trace());

  std::string consumerId() const { return identity.settings().consumerId.value_or(""); }

  std::shared_ptr<FIDO2Client> client;
  ClientIdentity identity;
  bool namedUser = false;  // the host gave a user id
  // The device's records show the store holding a two-party credential, as the ceremony's turn
  // began: a step then takes a store without its share, state or credential for damaged.
  bool holdsCredential = false;
  // What told that they hold it, to be asked again where the ceremony's end stores the share;
  // empty where they did not.
  std::function<Result<bool>()> recordsHold;
};

// The prelude of a call for a named user: takes the identity id from that user's store into the
// configuration, and reconfigures the client. A store that cannot be loaded is no failure here.
// `operation` is a literal that names the call in the log.
Task<> adoptUser(Caller caller, std::string_view operation, Trace trace);

}  // namespace qmt::ceremonies
