#include "client/foundation/ClientIdentity.h"

#include <qmt/QMTClient.h>

#include "client/foundation/EncryptedStorage.h"
#include "client/foundation/Logger.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/Trace.h"
#include "client/foundation/identifiers.h"

namespace qmt {

ClientIdentity::ClientIdentity(std::shared_ptr<const QMTSettings> settings)
    : settings_(std::move(settings)),
      installationId_(qmt::installationId(*settings_)),
      storageIdentifier_(qmt::storageIdentifier(*settings_, installationId_)) {}

ClientIdentity ClientIdentity::of(const QMTClient& client) {
  return of(client, client.config()->snapshot());
}

ClientIdentity ClientIdentity::of(const QMTClient& client,
                                  std::shared_ptr<const QMTSettings> settings) {
  ClientIdentity identity(std::move(settings));
  if (identity.installationId_) client.followInstallationId(identity.installationId_->upper_text());
  return identity;
}

std::string ClientIdentity::privateKeyId() const {
  return storageIdentifier_.upper_text() + ".signingKey";
}

namespace {

std::unexpected<QMTError> noSigningKey() {
  return std::unexpected(QMTError::errorWithCode(
      QMTErrorCode::kNoSigningKey,
      "Private key is NULL - Secure Enclave key generation failed. Re-enrollment required."));
}

}  // namespace

Result<std::shared_ptr<platform::PrivateKey>> ClientIdentity::privateKey() const {
  if (inTemporaryPhase()) {
    logger.debug("Skipping enclave key generation - temporary phase (empty consumerId)");
    return nullptr;
  }
  const auto enclave = SecureEnclave::sharedInstance();
  const auto found = enclave->findPrivateKey(privateKeyId());
  if (!found) {
    return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                        "The signing key could not be read: OSStatus={}", found.error());
  }
  if (*found) return *found;
  // A stored share was made with the key that the service knows, so a new one would only fail
  // there. The entry tells, not the defaults, which may be stale.
  if (QMT_TRY(enclave->loadBioProtectedWithKey(storageIdentifier_))) {
    logger.error("The signing key of a stored share is gone: un-enroll the user and enroll again");
    return noSigningKey();
  }
  QMT_TRY(installationIdHeld());
  const auto made = enclave->createPrivateKey(privateKeyId(), settings_->requiresBiometrics);
  if (!made) {
    return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                        "The signing key could not be made: OSStatus={}", made.error());
  }
  return *made;
}

// A key made under an installation id that a reset has replaced, or under none, would belong to
// no store that the device could find again, and only the next reset would remove it.
Result<> ClientIdentity::installationIdHeld() const {
  if (!installationId_) {
    return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                        "No signing key is made while the installation id cannot be read: try "
                        "again");
  }
  const auto held = holdsInstallationId(*settings_, *installationId_);
  if (!held) {
    return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                        "The device could not tell whether it still holds the installation id "
                        "of the signing key: OSStatus={}",
                        held.error());
  }
  if (*held) return {};
  return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                      "The device was reset since this call began, and no signing key is made "
                      "for its old installation: try again");
}

std::shared_ptr<platform::PublicKey> ClientIdentity::publicKey() const {
  const auto key = privateKey();
  if (key && *key) return SecureEnclave::getPublicKeyWithPrivateKey(*key);
  if (!key) {
    logger.error("Cannot generate public key - private key creation failed: {}", key.error());
  }
  return nullptr;
}

std::optional<Bytes> ClientIdentity::publicKeyBytes() const {
  const auto key = publicKey();
  if (!key) {
    if (!inTemporaryPhase()) return std::nullopt;
    logger.debug("Returning empty public key - temporary phase");
    return Bytes();
  }
  auto bytes = key->x963();
  if (bytes) return *std::move(bytes);
  const platform::Error& error = bytes.error();
  logger.error("Failed to extract public key bytes: {}",
               error.description.empty() ? "Unknown error" : error.debugDescription());
  return std::nullopt;
}

Result<Bytes> ClientIdentity::signMessageSecure(ByteView digest) const {
  const auto key = QMT_TRY(privateKey());
  if (!key) return noSigningKey();
  return SecureEnclave::signMessage(digest, key);
}

Result<> ClientIdentity::clearStorage() const {
  if (installationId_) return EncryptedStorage::clearStorage(storageIdentifier_);
  return std::unexpected(QMTError::errorWithCode(QMTErrorCode::kStorageAccessFailed,
                                                 "Failure during secure storage deletion"));
}

Result<> ClientIdentity::removeUser() const {
  QMT_TRY(clearStorage());
  QMT_TRY(SecureEnclave::removePrivateKey(privateKeyId()));
  const std::string consumerId = settings_->consumerId.value_or("");
  if (consumerId.empty()) return {};
  QMT_TRY(EncryptedStorage::clearWebAuthnCredentials(
      webauthnStorageIdentifier(*settings_, consumerId)));
  // The one-shot ceremonies load a store named by the consumer id itself, which makes it a key.
  const auto spelled = Uuid::parse(consumerId);
  return spelled ? EncryptedStorage::clearWebAuthnCredentials(*spelled) : Result<>();
}

}  // namespace qmt
