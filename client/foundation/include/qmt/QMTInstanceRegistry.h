#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <qmt/QMTClient.h>
#include <qmt/core.h>
#include <qmt/export.h>

namespace qmt {

// The process-wide table through which the core's signing callback finds a client. For each
// installation id it keeps alive the client that was registered last, and counts the registrations
// that are not yet undone. Clients enter by themselves, under the installation id that they read
// last, and leave by themselves; the rest is for hosts.
//
// Any thread may call it, also from a log callback. An empty id is no id.
class QMT_API QMTInstanceRegistry {
 public:
  QMTInstanceRegistry() = delete;

  static void registerClient(const std::shared_ptr<QMTClient>& client,
                             const std::string& installationId);
  // Undoes one registration 100 ms from now. The entry goes with the last one.
  static void unregisterClientWithInstallationIdDelayed(const std::string& installationId);
  // Removes the entry and leaves the count.
  static void unregisterClientWithInstallationId(const std::string& installationId);

  // Registers the client, and gives a transaction id that one of the next two takes. A rollback
  // does not bring back a client that the transaction replaced.
  static std::optional<std::string> beginTransactionalRegistration(
      const std::shared_ptr<QMTClient>& client, const std::string& installationId);
  static void commitTransactionalRegistration(const std::string& transactionId);
  static void rollbackTransactionalRegistration(const std::string& transactionId);

  // Null if there is none. An exact match wins over one that differs in letter case.
  static std::shared_ptr<QMTClient> clientForInstallationId(const std::string& installationId);
  static std::shared_ptr<QMTClient> clientForCredentials(const GenCredentialsInfo& credentials);
  static std::size_t registeredClientCount();

  // Both remove entries, counts and pending transactions.
  static void clearAllClients();
  static void clearAllStateForInstallationId(const std::string& installationId);
};

}  // namespace qmt
