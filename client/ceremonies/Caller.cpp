/*
 * Settles whose identity an operation runs under, and brings the shared configuration in line with
 * a named user. The identity is built from a private copy of the configuration, and the shared one
 * changes only once that has succeeded. adoptUser then completes it from the user's store.
 */
#include "client/ceremonies/Caller.h"

#include "client/ceremonies/CoreStep.h"
#include "client/ceremonies/failures.h"

namespace qmt::ceremonies {

Result<Caller> Caller::of(std::shared_ptr<FIDO2Client> client,
                          const std::optional<std::string>& userId, const Trace& trace) {
  // Taken first, because client is moved from before the configuration is written.
  const auto config = client->config();
  if (!userId) return Caller{client, ClientIdentity::of(*client)};

  Caller caller = QMT_TRY(actingFor(std::move(client), *userId, trace));
  caller.namedUser = true;
  config->setConsumerId(userId);
  return caller;
}

Result<Caller> Caller::actingFor(std::shared_ptr<FIDO2Client> client, const std::string& consumerId,
                                 const Trace& trace) {
  const auto own = client->config()->copy();
  QMT_TRY(trySetConsumerId(*own, consumerId, trace));
  return Caller{client, ClientIdentity::of(*client, own->snapshot())};
}

Task<> adoptUser(Caller caller, std::string_view operation, Trace trace) {
  trace.debug("{}ForUser started for user: {}", operation, caller.consumerId());
  const auto storage = co_await loadStore(caller.identity);

  const auto config = caller.client->config();
  if (!storage) {
    trace.debug("Could not load existing identityId, proceeding with consumerId only");
  } else if (hasText(storage->identityId)) {
    // A store without an identity id skips this and leaves the configured one as it was.
    trace.debug("Using existing identity ID {} for user {}", storage->identityId,
                caller.consumerId());
    config->setIdentityId(storage->identityId);
  }
  caller.client->configure(config);
  if (storage) trace.debug("{0}ForUser configured, calling {0}", operation);
}

}  // namespace qmt::ceremonies
