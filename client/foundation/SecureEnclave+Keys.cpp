/*
 * Makes, finds, uses and deletes private keys that the enclave holds under a string tag.
 * getPrivateKey looks a tag up and makes a key only if the lookup shows the tag to be free;
 * createPrivateKey then looks the new key up again before handing it out. Lookup and creation
 * share authContext_, while encrypting, decrypting and signing work on a key that the caller
 * already holds and turn platform errors into a QMTError.
 */
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/Trace.h"

namespace qmt {
namespace {

using platform::Status;

// These lines go to the system log, not to the host's callback, but only at the levels that the
// host lets through: a lookup that makes a key, or a deletion that finds none, is routine.
template <class... Args>
void systemLog(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
  // The level is tested before formatting, so a suppressed line costs no string building, though
  // its arguments have been evaluated by then.
  if (Logger::enabled(level)) {
    platform::device()->log(fmt::format(format, std::forward<Args>(args)...));
  }
}

QMTError cryptographyError(const platform::Error& cause) {
  return QMTError::errorWithCode(QMTErrorCode::kCryptographyFailed, cause.debugDescription());
}

Result<Bytes> asResult(platform::Result<Bytes> output) {
  if (!output) return std::unexpected(cryptographyError(output.error()));
  return *std::move(output);
}

}  // namespace

std::expected<SecureEnclave::PrivateKey, Status> SecureEnclave::createPrivateKey(
    const std::string& tag, bool requiresBiometrics) {
  if (tag.empty()) {
    logger.error("Cannot generate key - invalid privateKeyID");
    return std::unexpected(Status::kInvalidArgument);
  }
  systemLog(LogLevel::kDebug, "Private key {} not found, generating new key...", tag);
  // The requirement follows from the state of the device at this moment. With `requiresBiometrics`
  // false it is kNone; with it true and only a passcode usable it is kPasscode; otherwise it is
  // kBiometry.
  const auto access = getBioSecAccessControlWithState(biometryState(requiresBiometrics));
  const auto created = platform::enclave()->createKey(tag, access, authContext_);
  // A duplicate is no failure: another caller took the tag after it was looked up, and the lookup
  // below returns that caller's key.
  if (!created && created.error() != Status::kDuplicateItem) {
    const auto error = platform::Error::fromStatus(created.error());
    systemLog(LogLevel::kError, "Error generating private key {}: {} (code: {})", tag,
              error.description, error.code);
    return std::unexpected(created.error());
  }
  // Nothing may be encrypted to a key that cannot be found again.
  const auto stored = findPrivateKey(tag);
  // Two layers are tested: the outer one says whether the lookup worked, the inner pointer whether
  // it found a key.
  if (stored && *stored) return *stored;
  systemLog(LogLevel::kError, "Failed to verify newly created private key {}", tag);
  // A lookup that worked but found nothing becomes kItemNotFound; one that failed passes on its
  // own status.
  return std::unexpected(stored ? Status::kItemNotFound : stored.error());
}

SecureEnclave::PrivateKey SecureEnclave::generateAndStorePrivateKey(const std::string& tag,
                                                                    bool requiresBiometrics) {
  return createPrivateKey(tag, requiresBiometrics).value_or(nullptr);
}

SecureEnclave::PrivateKey SecureEnclave::getPrivateKey(const std::string& tag, bool generateNew,
                                                       bool requiresBiometrics) {
  const auto found = findPrivateKey(tag);
  // A failed lookup does not show that the tag is free, so it must not lead on to making a key.
  if (!found) return nullptr;
  if (*found || !generateNew) return *found;
  return generateAndStorePrivateKey(tag, requiresBiometrics);
}

std::expected<SecureEnclave::PrivateKey, Status> SecureEnclave::findPrivateKey(
    const std::string& tag) {
  if (tag.empty()) {
    systemLog(LogLevel::kError, "Cannot retrieve key - invalid privateKeyID");
    return std::unexpected(Status::kInvalidArgument);
  }
  const auto found = platform::enclave()->findKey(tag, authContext_);
  if (found) return *found;
  // Absence is an answer and not an error, so it comes back as a null key inside a successful
  // result. getPrivateKey relies on this to decide whether it may make one.
  if (found.error() == Status::kItemNotFound) return nullptr;
  systemLog(LogLevel::kError, "Error retrieving private key {}: {}", tag, found.error());
  return std::unexpected(found.error());
}

Status SecureEnclave::deletePrivateKey(const std::string& tag) {
  const Status status = platform::enclave()->removeKey(tag);
  if (status == Status::kSuccess) {
    systemLog(LogLevel::kDebug, "Private key successfully deleted.");
  } else {
    systemLog(status == Status::kItemNotFound ? LogLevel::kDebug : LogLevel::kError,
              "Error deleting private key: {}", status);
  }
  return status;
}

Result<> SecureEnclave::removePrivateKey(const std::string& tag) {
  const Status status = deletePrivateKey(tag);
  // A key that is already gone satisfies the caller, so a removal can be repeated after an
  // interruption.
  if (status == Status::kSuccess || status == Status::kItemNotFound) return {};
  return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                      "Secure storage delete failed: OSStatus={}", status);
}

SecureEnclave::PublicKey SecureEnclave::getPublicKeyWithPrivateKey(const PrivateKey& privateKey) {
  if (privateKey) return privateKey->publicKey();
  systemLog(LogLevel::kError, "SecureEnclave: Cannot extract public key - private key is NULL");
  return nullptr;
}

Result<Bytes> SecureEnclave::encryptData(ByteView plaintext, const platform::PublicKey& key) {
  return asResult(key.encrypt(plaintext));
}

SecureEnclave::Plaintext SecureEnclave::decryptData(ByteView ciphertext,
                                                    const platform::PrivateKey& key) {
  auto plaintext = key.decrypt(ciphertext);
  if (plaintext) return *std::move(plaintext);
  // This refers into `plaintext`, which is not moved from on this path and outlives the return
  // expression.
  const platform::Error& cause = plaintext.error();
  // Only the platform's kDamaged code sets `damaged`. Any other cause leaves it false, so callers
  // do not write off data that a later try may open. The platform error carries a plain number,
  // hence the conversion of the status.
  return std::unexpected(DecryptionFailure{
      .error = cryptographyError(cause),
      .damaged = cause.code == std::to_underlying(Status::kDamaged),
  });
}

Result<Bytes> SecureEnclave::signMessage(ByteView digest, const PrivateKey& key) {
  // getPrivateKey reports failure as null, so its result can be passed straight in and is caught
  // here before the dereference below.
  if (!key) {
    return Trace().fail(QMTErrorCode::kNoKey,
                        "Private key is NULL - Secure Enclave key may be corrupted or invalidated. "
                        "Re-enrollment required.");
  }
  // The bytes are signed as given. Nothing here hashes them, so the caller must pass a finished
  // digest and not the message.
  return asResult(key->signDigest(digest));
}

}  // namespace qmt
