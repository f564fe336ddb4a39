#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qmt/QMTConfig.h>
#include <qmt/bytes.h>
#include <qmt/platform/Enclave.h>

#include "base/uuid.h"
#include "client/foundation/Result.h"

namespace qmt {

class QMTClient;

// Who a client is at one moment: its settings, and the identifiers and signing key that follow from
// them. A step that works from one of these stays with one user, whatever happens meanwhile to the
// shared configuration.
class ClientIdentity {
 public:
  // Both read the installation id, and make it on first use.
  explicit ClientIdentity(const QMTConfig& config) : ClientIdentity(config.snapshot()) {}
  explicit ClientIdentity(std::shared_ptr<const QMTSettings> settings);
  // The identity of the client's configuration, or of settings that the caller made from it, as it
  // is now. The client is entered in the registry under the installation id read here, so that the
  // signing callback finds it, also when the id could not be read before or has changed since.
  static ClientIdentity of(const QMTClient& client);
  static ClientIdentity of(const QMTClient& client, std::shared_ptr<const QMTSettings> settings);

  const QMTSettings& settings() const { return *settings_; }
  // Absent while the keychain fails; the storage identifier then names nobody's store.
  const std::optional<Uuid>& installationId() const { return installationId_; }
  const Uuid& storageIdentifier() const { return storageIdentifier_; }

  // As the methods of QMTClient with these names; no signing key is made while a share is stored,
  // nor for an installation id that the device does not hold now, as after a reset.
  std::string privateKeyId() const;
  // Null in the temporary phase. Fails with 1003 where a stored share's key is gone, and with 104,
  // giving the storage's reason, where the key could not be looked up or made.
  Result<std::shared_ptr<platform::PrivateKey>> privateKey() const;
  std::shared_ptr<platform::PublicKey> publicKey() const;
  std::optional<Bytes> publicKeyBytes() const;

  // A DER ECDSA signature over a SHA-256 digest; may prompt and block. Fails as privateKey does,
  // and with 1003 when there is no key.
  Result<Bytes> signMessageSecure(ByteView digest) const;

  // Deletes the store. Fails with 104, also when there is no installation id to find it by.
  Result<> clearStorage() const;
  // Deletes what the device keeps for the consumer: the store, the credential kept apart from it,
  // and every key, a damaged one included. Fails with 104; a second call goes on where it ended.
  Result<> removeUser() const;

 private:
  // No identity exists yet, and so no key may.
  bool inTemporaryPhase() const { return settings_->consumerId.value_or("").empty(); }
  // Fails with 104 unless the device holds the installation id of this identity now.
  Result<> installationIdHeld() const;

  std::shared_ptr<const QMTSettings> settings_;
  std::optional<Uuid> installationId_;
  Uuid storageIdentifier_;
};

}  // namespace qmt
