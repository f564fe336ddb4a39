#include "client/ceremonies/roundDriver.h"

namespace qmt::ceremonies {

Task<Outcome> runCeremony(Client client, Ceremony ceremony, Carrier carrier) {
  const auto failedStart = [&](const QMTError& error) {
    if (carrier.noteStart) carrier.noteStart(std::unexpected(error));
    return Outcome(error);
  };
  auto caller = Caller::of(std::move(client), ceremony.userId);
  if (!caller) co_return failedStart(caller.error());
  const auto lock = lockOfStore(caller->identity.storageIdentifier());
  const auto turn = co_await lock->acquire();
  if (!turn) co_return failedStart(turn.error());
  if (ceremony.inTurn) {
    const auto held = ceremony.inTurn();
    if (!held) co_return failedStart(held.error());
    caller->holdsCredential = *held;
    if (*held) caller->recordsHold = ceremony.inTurn;
  }

  const auto started = co_await ceremony.start(
      *caller, {.options = std::move(ceremony.options), .pairingToken = ceremony.pairingToken});
  if (carrier.noteStart) carrier.noteStart(started);
  if (!started) co_return started.error();

  auto reply = co_await carrier.carry(*started);
  if (!reply) co_return reply.error();

  auto ended = co_await ceremony.end(*caller, {.startResult = *started,
                                               .serverResponse = *std::move(reply),
                                               .pairingToken = ceremony.pairingToken,
                                               .alongside = std::move(ceremony.alongside)});
  if (carrier.noteEnd) carrier.noteEnd(ended);
  co_return Outcome::of(std::move(ended));
}

}  // namespace qmt::ceremonies
