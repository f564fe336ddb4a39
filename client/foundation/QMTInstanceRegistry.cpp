/*
 * Keeps one shared table of clients by installation id, with a count of registrations and a list
 * of pending transactions beside it. Registering raises the id's count and puts the client in;
 * undoing a registration lowers the count, and the client goes when it reaches zero. A transaction
 * registers at once and leaves a record that commit merely removes, while rollback also lowers the
 * count and cleans the client up. The tables change under one mutex, and what they give up is
 * handed to the caller, so that client destructors and the logger run without the lock.
 */
#include <map>
#include <mutex>

#include <qmt/QMTInstanceRegistry.h>
#include <qmt/platform/Platform.h>

#include "base/text.h"
#include "client/foundation/Logger.h"

namespace qmt {
namespace {

using Client = std::shared_ptr<QMTClient>;

constexpr std::chrono::milliseconds kUnregistrationDelay{100};

// The registry's state. Logging and releasing a client both run a host's code, so nothing here does
// either: each change hands back what it took out, to be dropped once the lock is released.
class Tables {
 public:
  // The outcome of one change. The caller must let it die only after the lock is gone, since
  // removed may be the last reference to a client.
  struct Change {
    std::optional<std::int64_t> count;  // afterwards; absent if the id had none to lower
    Client removed;
  };
  // Holds its own reference to the client, so the client outlives a replacement of the id's entry
  // until the transaction is committed, rolled back or cleared.
  struct Transaction {
    Client client;
    std::string installationId;
  };
  struct Contents {
    std::map<std::string, Client> clients;
    std::map<std::string, std::int64_t> counts;
    std::map<std::string, Transaction> pending;
  };

  // Never destroyed: other threads may sign or unregister while the process exits.
  static Tables& shared() {
    static auto& tables = *new Tables;
    return tables;
  }

  // Counts one more registration and makes this client the current one for the id. A second
  // registration of an id raises the count from 1 to 2 and hands the first client back in removed.
  // With a transaction id, the pending record is made under the same lock, so no other thread sees
  // the registration without it.
  Change enter(const Client& client, const std::string& id, const std::string& transactionId = "") {
    const std::scoped_lock lock(mutex_);
    if (!transactionId.empty()) contents_.pending[transactionId] = {client, id};
    return {++contents_.counts[id], std::exchange(contents_.clients[id], client)};
  }

  // Takes back one registration. With a count of 2 the id keeps its client and 1 is returned; with
  // a count of 1 both the count and the client go and 0 is returned. An id without a count changes
  // nothing and gives an absent count, which callers can tell from 0.
  Change leave(const std::string& id) {
    const std::scoped_lock lock(mutex_);
    const auto count = contents_.counts.find(id);
    if (count == contents_.counts.end()) return {};
    if (--count->second > 0) return {count->second};
    contents_.counts.erase(count);
    return {0, take(contents_.clients, id)};
  }

  Client takeEntry(const std::string& id) {
    const std::scoped_lock lock(mutex_);
    return take(contents_.clients, id);
  }

  // Without a client if it is not pending.
  Transaction takeTransaction(const std::string& transactionId) {
    // The record leaves the table as it is read, so of two calls that end the same transaction
    // only the first gets a client; the other finds none and does nothing.
    const std::scoped_lock lock(mutex_);
    return take(contents_.pending, transactionId);
  }

  Contents takeAll() {
    const std::scoped_lock lock(mutex_);
    return std::exchange(contents_, {});
  }

  // Removes the id's client and count and its pending transactions under one lock, and hands back
  // the client and transactions. The match is exact, so an id in another letter case is left
  // alone.
  Contents takeAllOf(const std::string& id) {
    Contents taken;
    const std::scoped_lock lock(mutex_);
    // Extracting a missing id yields an empty node, and inserting that does nothing.
    taken.clients.insert(contents_.clients.extract(id));
    contents_.counts.erase(id);
    for (auto next = contents_.pending.begin(); next != contents_.pending.end();) {
      // The iterator moves on before the entry is extracted, because an extracted node belongs to
      // no map that the loop could step through.
      const auto entry = next++;
      if (entry->second.installationId == id)
        taken.pending.insert(contents_.pending.extract(entry));
    }
    return taken;
  }

  std::map<std::string, Client> clients() const {
    const std::scoped_lock lock(mutex_);
    return contents_.clients;
  }

 private:
  template <class Value>
  static Value take(std::map<std::string, Value>& table, const std::string& key) {
    // Moves the value out with its node, so the client is not destroyed here, where the callers
    // hold the lock. A missing key gives an empty value, which for a client is null.
    auto node = table.extract(key);
    return node ? std::move(node.mapped()) : Value{};
  }

  mutable std::mutex mutex_;
  Contents contents_;
};

void undoRegistration(const std::string& id) {
  const auto change = Tables::shared().leave(id);
  if (!change.count) {
    logger.debug("[QMTInstanceRegistry] Delayed unregistration: no reference count for {}", id);
  } else if (*change.count > 0) {
    logger.debug("[QMTInstanceRegistry] Delayed unregistration: decremented refCount to {} for {}",
                 *change.count, id);
  } else {
    logger.debug(
        "[QMTInstanceRegistry] Delayed unregistered client for installation ID: {} (refCount "
        "reached 0)",
        id);
  }
}

}  // namespace

void QMTInstanceRegistry::registerClient(const Client& client, const std::string& installationId) {
  if (!client || installationId.empty()) {
    return logger.warn("[QMTInstanceRegistry] Invalid client or installation ID for registration");
  }
  const auto change = Tables::shared().enter(client, installationId);
  logger.debug("[QMTInstanceRegistry] Registered client for installation ID: {} (refCount: {})",
               installationId, change.count);
}

void QMTInstanceRegistry::unregisterClientWithInstallationIdDelayed(
    const std::string& installationId) {
  if (installationId.empty()) return;
  // The task captures its own copy of the id, since the caller's text may be gone when it runs. It
  // takes back one registration, not the id as a whole: if the host registers again within the
  // delay, the count goes from 1 to 2 and the late task lowers it to 1, so the new client stays.
  platform::after(kUnregistrationDelay, platform::globalQueue(),
                  [installationId] { undoRegistration(installationId); });
}

void QMTInstanceRegistry::unregisterClientWithInstallationId(const std::string& installationId) {
  if (installationId.empty()) return;
  // The returned client is dropped at the end of this statement, after takeEntry has let go of the
  // lock. The count and the pending transactions are not touched.
  Tables::shared().takeEntry(installationId);
  logger.debug("[QMTInstanceRegistry] Unregistered client for installation ID: {}", installationId);
}

// The client can be found as soon as this returns, before any commit. The returned id must come
// back unchanged, since the pending table compares it exactly.
std::optional<std::string> QMTInstanceRegistry::beginTransactionalRegistration(
    const Client& client, const std::string& installationId) {
  if (!client || installationId.empty()) {
    logger.warn(
        "[QMTInstanceRegistry] Invalid client or installation ID for transactional registration");
    return std::nullopt;
  }
  std::string transactionId = Uuid::random().upper_text();
  const auto change = Tables::shared().enter(client, installationId, transactionId);
  logger.debug(
      "[QMTInstanceRegistry] Begin transactional registration: {} for installation ID: {} "
      "(refCount: {})",
      transactionId, installationId, change.count);
  return transactionId;
}

// The user defaults are durable as they are written, so neither end of a transaction flushes them.
void QMTInstanceRegistry::commitTransactionalRegistration(const std::string& transactionId) {
  const auto [client, id] = Tables::shared().takeTransaction(transactionId);
  if (!client) return;
  logger.debug(
      "[QMTInstanceRegistry] Committed transactional registration: {} for installation ID: {} "
      "(synchronized)",
      transactionId, id);
}

// The client taken from the record stays referenced to the end, so cleanup still has an object to
// work on when leave drops the table's reference.
void QMTInstanceRegistry::rollbackTransactionalRegistration(const std::string& transactionId) {
  const auto [client, id] = Tables::shared().takeTransaction(transactionId);
  if (!client) return;

  const auto count = Tables::shared().leave(id).count;
  // An absent count compares as less than 0, so it fails this test and the next one too; the next
  // branch is therefore for a count that is present and 0.
  if (count > 0) {
    logger.debug(
        "[QMTInstanceRegistry] Rollback: decremented refCount to {} for {} (transaction: {})",
        count, id, transactionId);
  } else if (count) {
    logger.debug(
        "[QMTInstanceRegistry] Rollback: removed client for {} (refCount reached 0, transaction: "
        "{})",
        id, transactionId);
  }
  if (client->cleanup()) {
    logger.debug("[QMTInstanceRegistry] Rollback: performed client cleanup for {}", id);
  }
  logger.debug(
      "[QMTInstanceRegistry] Rollback: completed comprehensive cleanup for {} (transaction: {})",
      id, transactionId);
}

Client QMTInstanceRegistry::clientForInstallationId(const std::string& installationId) {
  if (installationId.empty()) return nullptr;
  // Works on a copy of the table, so the search and its logging run without the lock and the
  // clients stay alive meanwhile.
  const auto clients = Tables::shared().clients();
  if (const auto exact = clients.find(installationId); exact != clients.end()) return exact->second;

  // The usual path: the core writes ids in lower case, and clients register in upper case.
  Json keys = Json::array();
  // If two keys differ only in case, the first in byte order wins: a search for "Ab" finds "AB"
  // before "ab".
  for (const auto& [key, client] : clients) {
    if (ascii_lower(key) == ascii_lower(installationId)) {
      logger.debug("[QMTInstanceRegistry] Found client using case-insensitive match: {} -> {}",
                   installationId, key);
      return client;
    }
    keys.push_back(key);
  }
  logger.warn("[QMTInstanceRegistry] No client found for installation ID: {}", installationId);
  logger.debug("[QMTInstanceRegistry] Available keys: {}", keys);
  return nullptr;
}

Client QMTInstanceRegistry::clientForCredentials(const GenCredentialsInfo& credentials) {
  if (credentials.installation_id) return clientForInstallationId(credentials.installation_id);
  logger.warn("[QMTInstanceRegistry] No installation_id in credentials");
  return nullptr;
}

// Counts ids, not registrations: an id registered three times counts once.
std::size_t QMTInstanceRegistry::registeredClientCount() {
  return Tables::shared().clients().size();
}

void QMTInstanceRegistry::clearAllClients() {
  Tables::shared().takeAll();
  logger.debug(
      "[QMTInstanceRegistry] Cleared all registered clients, reference counts, and pending "
      "transactions");
}

void QMTInstanceRegistry::clearAllStateForInstallationId(const std::string& installationId) {
  if (installationId.empty()) return;
  // Holds the removed clients until the logging below is done.
  const auto taken = Tables::shared().takeAllOf(installationId);
  for (const auto& [transactionId, transaction] : taken.pending) {
    logger.debug("[QMTInstanceRegistry] Cleared pending transaction {} for installation ID: {}",
                 transactionId, installationId);
  }
  logger.debug(
      "[QMTInstanceRegistry] Cleared all state for installation ID: {} (complete server rollback)",
      installationId);
}

}  // namespace qmt
