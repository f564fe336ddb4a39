#include <stdexcept>

#include <qmt/QMTClient.h>
#include <qmt/QMTInstanceRegistry.h>
#include <qmt/platform/Platform.h>

#include "client/foundation/ClientIdentity.h"
#include "client/foundation/EncryptedStorage.h"
#include "client/foundation/Guarded.h"
#include "client/foundation/Logger.h"
#include "client/foundation/identifiers.h"

namespace qmt {
namespace {

// Never destroyed: other threads may configure a client while the process exits.
Guarded<std::weak_ptr<QMTConfig>>& lastConfig() {
  static auto& config = *new Guarded<std::weak_ptr<QMTConfig>>;
  return config;
}

std::shared_ptr<QMTConfig> required(std::shared_ptr<QMTConfig> config) {
  if (!config) throw std::invalid_argument("A client needs a configuration");
  return config;
}

}  // namespace

std::shared_ptr<QMTConfig> globalConfig() { return lastConfig().get().lock(); }

std::shared_ptr<QMTClient> QMTClient::create(std::shared_ptr<QMTConfig> config) {
  std::shared_ptr<QMTClient> client(new QMTClient(std::move(config)));
  client->initialize("QMTClient");
  return client;
}

QMTClient::QMTClient(std::shared_ptr<QMTConfig> config)
    : config_(required(std::move(config))),
      lowerApiQueue_(std::make_shared<platform::PrivateQueue>(
          "com.kellmarn.qmt", platform::PrivateQueue::Kind::kConcurrent)) {}

void QMTClient::initialize(std::string_view className) {
  // Configuring reads the installation id, and enters the client under it.
  configure(config());
  if (!isRegistered()) {
    logger.warn("The installation ID cannot be read now; the client is registered once it can be");
  }
  logger.info("Initialized {}", versionString(className));
}

// The installation id may have changed since, and undoing a registration under the new one would
// take another client's entry away.
QMTClient::~QMTClient() {
  QMTInstanceRegistry::unregisterClientWithInstallationIdDelayed(registeredId_);
}

bool QMTClient::isRegistered() const {
  const std::scoped_lock lock(mutex_);
  return !registeredId_.empty();
}

// Another process may reset the device between any two calls, and only a call that reads the id
// can tell. Of two calls that read it across a reset, the one that read the old id may come second
// and enter the client under it again; the next call that reads the id puts that right. Either
// way the counts stay those of the id that the client is entered under.
void QMTClient::followInstallationId(const std::string& installationId) const {
  // Every client is made by `create`, into a shared_ptr to a mutable object.
  const auto self = std::const_pointer_cast<QMTClient>(weak_from_this().lock());
  if (!self || installationId.empty()) return;
  std::string previous;
  {
    const std::scoped_lock lock(mutex_);
    if (registeredId_ == installationId) return;
    previous = std::exchange(registeredId_, installationId);
  }
  QMTInstanceRegistry::registerClient(self, installationId);
  if (previous.empty()) return;
  logger.info("The installation ID has changed from {} to {}", previous, installationId);
  QMTInstanceRegistry::unregisterClientWithInstallationIdDelayed(previous);
}

std::shared_ptr<QMTConfig> QMTClient::config() const {
  const std::scoped_lock lock(mutex_);
  return config_;
}

void QMTClient::configure(std::shared_ptr<QMTConfig> config) {
  // Ends up holding the previous configuration, and so releases it outside the lock.
  auto exchanged = required(config);
  {
    const std::scoped_lock lock(mutex_);
    config_.swap(exchanged);
  }
  lastConfig().set(config);

  const auto settings = config->snapshot();
  if (settings->logFunction) Logger::setCallback(settings->logFunction);
  Logger::setThreshold(settings->logLevel);

  // Makes the installation id on first launch, whatever the log level.
  const auto identity = ClientIdentity::of(*this, settings);
  if (Logger::enabled(LogLevel::kDebug)) {
    logger.debug("Configured ({})\n{}", identity.storageIdentifier(), config->description());
  }
}

std::shared_ptr<platform::Queue> QMTClient::lowerApiQueue() const {
  const std::scoped_lock lock(mutex_);
  return lowerApiQueue_;
}

void QMTClient::setLowerApiQueue(std::shared_ptr<platform::Queue> queue) {
  const std::scoped_lock lock(mutex_);
  if (queue) lowerApiQueue_.swap(queue);
}

std::optional<std::string> QMTClient::installationId() const {
  const auto id = ClientIdentity::of(*this).installationId();
  return id ? std::optional(id->upper_text()) : std::nullopt;
}

std::string QMTClient::storageIdentifier() const {
  return ClientIdentity::of(*this).storageIdentifier().upper_text();
}

std::string QMTClient::webauthnStorageIdentifierForConsumerId(std::string_view consumerId) const {
  return webauthnStorageIdentifier(*config()->snapshot(), consumerId).upper_text();
}

std::string QMTClient::privateKeyId() const { return ClientIdentity::of(*this).privateKeyId(); }

std::shared_ptr<platform::PrivateKey> QMTClient::privateKey() const {
  return ClientIdentity::of(*this).privateKey().value_or(nullptr);
}

std::shared_ptr<platform::PublicKey> QMTClient::publicKey() const {
  return ClientIdentity::of(*this).publicKey();
}

std::optional<Bytes> QMTClient::publicKeyBytes() const {
  return ClientIdentity::of(*this).publicKeyBytes();
}

bool QMTClient::hasCryptographicKey() const {
  return EncryptedStorage::hasCryptographicKey(ClientIdentity::of(*this).storageIdentifier());
}

}  // namespace qmt
