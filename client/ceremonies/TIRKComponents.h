// What a TIRKClient owns, and what the sources of its duties share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <qmt/TIRKClient.h>

#include "client/ceremonies/EnrollmentService.h"
#include "client/ceremonies/IdentitySwitch.h"
#include "client/foundation/AsyncLock.h"
#include "client/foundation/CredentialManager.h"

namespace qmt {

// Set up once. Every flow holds it, and so outlives the client that started it.
struct TIRKComponents {
  std::shared_ptr<FIDO2Client> fido2Client;
  std::shared_ptr<RelyingParty> relyingParty;
  std::shared_ptr<IdentitySwitch> identity;
  std::shared_ptr<PasskeyProvider> passkeyProvider;  // null without a passkey relying-party id
  std::shared_ptr<PasskeyService> passkeyService;    // likewise
  std::shared_ptr<MpcService> mpcService;
  std::shared_ptr<EnrollmentService> enrollmentService;
  AsyncLock turns;
};

namespace tirk {

using Components = std::shared_ptr<TIRKComponents>;
using Text = std::optional<std::string>;

// Runs the flow that `start` begins once the client's earlier operations have ended: they all share
// one consumer id. An operation takes its turn once, after its argument checks and before it reads
// anything stored.
template <class Start>
std::invoke_result_t<Start> inTurn(Components parts, Start start) {
  const auto turn = co_await parts->turns.acquire();
  co_return co_await start();
}

// The same, for a flow that acts on whether the user is enrolled: it ends with 104 when the user's
// credential markers cannot be read, which must not pass for a user who has none.
template <class Start>
std::invoke_result_t<Start> inTurnForUser(Components parts, std::string userId, Trace trace,
                                          Start start) {
  const auto turn = co_await parts->turns.acquire();
  if (const auto state = CredentialManager::readCredentialState(userId, trace); !state) {
    co_return state.error();
  }
  co_return co_await start();
}

// The same, for a flow that writes the user's records outside an enrolment: it also holds the
// user's turn across processes (lockOfUser) to its end, as an enrolment and an un-enrolment do, so
// that neither of those falls between its records. Fails as DeviceLock::acquire says.
template <class Start>
std::invoke_result_t<Start> inUsersTurn(Components parts, std::string userId, Start start) {
  const auto turn = co_await parts->turns.acquire();
  const auto userTurn = co_await lockOfUser(userId)->acquire();
  if (!userTurn) co_return std::unexpected(userTurn.error());
  co_return co_await start();
}

Text passkeyNotSupportedReason(const TIRKComponents& parts);

// The 1020 error when the configuration's two-party service host is missing or no URL, which the
// core cannot work with. A flow that may run a two-party ceremony asks after its argument checks
// and before its turn, so that it sends the relying party nothing for a ceremony that cannot run.
std::optional<QMTError> unusableServiceHost(const TIRKComponents& parts, const Trace& trace);

// The error for a caller who insists on a passkey where there are none.
QMTError passkeysUnsupported(const std::string& reason, const Trace& trace);

// The success that stands for a passkey which the keyword or the device rules out, if one does.
std::optional<Outcome> skippedPasskeyAddition(const TIRKComponents& parts,
                                              const std::string& userVerification);

// The host of the relying party's service, or the deployment's domain when there is none.
std::string defaultRpId(const QMTConfig& config);

}  // namespace tirk
}  // namespace qmt
