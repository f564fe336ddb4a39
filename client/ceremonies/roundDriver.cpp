#include "client/ceremonies/roundDriver.h"

#include <map>
#include <mutex>

namespace qmt::ceremonies {

std::shared_ptr<AsyncLock> lockOfStore(const Uuid& identifier) {
  struct Table {
    std::mutex mutex;
    std::map<Uuid, std::weak_ptr<AsyncLock>> locks;
  };
  // Never destroyed: a host's thread may still call while the process exits.
  static auto& table = *new Table;

  const std::lock_guard guard(table.mutex);
  std::erase_if(table.locks, [](const auto& entry) { return entry.second.expired(); });
  auto& entry = table.locks[identifier];
  auto lock = entry.lock();
  if (!lock) entry = lock = std::make_shared<AsyncLock>();
  return lock;
}

Task<Outcome> runCeremony(Client client, Ceremony ceremony, Carrier carrier) {
  const auto caller = Caller::of(std::move(client), ceremony.userId);
  if (!caller) {
    if (carrier.noteStart) carrier.noteStart(std::unexpected(caller.error()));
    co_return caller.error();
  }
  const auto lock = lockOfStore(caller->identity.storageIdentifier());
  const auto turn = co_await lock->acquire();

  const auto started = co_await ceremony.start(
      *caller, {.options = std::move(ceremony.options), .pairingToken = ceremony.pairingToken});
  if (carrier.noteStart) carrier.noteStart(started);
  if (!started) co_return started.error();

  auto reply = co_await carrier.carry(*started);
  if (!reply) co_return reply.error();

  auto ended = co_await ceremony.end(*caller, {.startResult = *started,
                                               .serverResponse = *std::move(reply),
                                               .pairingToken = ceremony.pairingToken});
  if (carrier.noteEnd) carrier.noteEnd(ended);
  co_return Outcome::of(std::move(ended));
}

}  // namespace qmt::ceremonies
