#include "client/foundation/EncryptedStorage.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/digest.h"
#include "base/json.h"
#include "base/random.h"
#include "base/text.h"
#include "client/foundation/EncryptedArchive.h"
#include "client/foundation/Trace.h"
#include "client/foundation/identifiers.h"
#include "client/foundation/persistence.h"
#include "client/foundation/texts.h"

namespace qmt {
namespace {

constexpr std::string_view kKeyset = "keyset";
constexpr std::string_view kState = "webauthnState";
constexpr std::string_view kCredentials = "webauthnCredentials";
constexpr std::string_view kIdentityId = "identityId";

std::string keyTag(const Uuid& identifier) { return scopedName(identifier, "privateKey"); }

std::unexpected<QMTError> keyUnavailable() {
  return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                      "The storage encryption key is unavailable");
}

// A new key could open nothing of the entry, and would only hide that the user must start over.
Result<SecureEnclave::PrivateKey> keyOfEntry(SecureEnclave& enclave, const Uuid& identifier) {
  const auto key = enclave.findPrivateKey(keyTag(identifier));
  if (key && *key) return *key;
  if (!key && key.error() != platform::Status::kDamaged) return keyUnavailable();
  return SecureEnclave::lostForGood("This device's key to the stored credential is gone");
}

}  // namespace

// A sealing costs a key generation and a Diffie-Hellman step. A field that is written back as it
// was read keeps its old ciphertext, which opens under the same key to the same bytes. A keyed
// digest tells that, under a key of this load alone: the plaintexts, the old share among them,
// live no longer than the fields that hold them, and the digests say nothing without the key.
struct OpenedEntry {
  using Digest = std::array<std::uint8_t, 32>;

  explicit OpenedEntry(const Uuid& identifier) : archive(identifier) {}

  // A key made anew since the load, here or by another process, opens none of the ciphertexts.
  bool openedBy(const platform::PublicKey& key) const {
    const auto point = key.x963();
    return keyPoint && point && *point == *keyPoint;
  }

  void note(std::string_view field, ByteView plaintext) {
    digests.emplace_back(field, digestOf(plaintext));
  }

  // Copies the field's ciphertext when it opened to exactly this plaintext.
  bool copyUnchanged(std::string_view field, ByteView plaintext, EncryptedArchive& into) const {
    const auto found = std::ranges::find(digests, field, &Digests::value_type::first);
    return found != digests.end() && constant_time_equal(found->second, digestOf(plaintext)) &&
           into.copyData(field, archive);
  }

  Digest digestOf(ByteView plaintext) const { return hmac_sha256(digestKey, plaintext); }

  using Digests = std::vector<std::pair<std::string_view, Digest>>;

  std::optional<Bytes> keyPoint;  // of the key that opened them
  EncryptedArchive archive;
  const SecretBytes digestKey = random_bytes<SecretBytes>(32);
  Digests digests;  // of the fields that opened
};

namespace {

// Reads the fields of one entry. A field that is there but will never open, or that does not hold
// what its name says, is damage: nothing that the entry says can be relied on then, and only a new
// enrolment mends it. A field that merely cannot be opened now is an error to try again.
class FieldReader {
 public:
  static Result<FieldReader> of(const Uuid& identifier, const std::optional<SecretBytes>& entry,
                                SecureEnclave::PrivateKey key) {
    FieldReader reader(identifier, std::move(key));
    if (!entry) return reader;
    auto parsed = EncryptedArchive::parse(identifier, *entry);
    if (!parsed) return damaged("the archive");
    // Only these names are ever written, while the names go unsealed: any other is one of them
    // damaged, and the field it stood for would read as never stored.
    if (!parsed->holdsOnly({kKeyset, kState, kCredentials, kIdentityId})) {
      return damaged("a field's name");
    }
    reader.opened_->archive = *std::move(parsed);
    if (auto point = reader.key_->publicKey()->x963()) reader.opened_->keyPoint = *std::move(point);
    return reader;
  }

  Result<std::optional<SecretBytes>> bytes(std::string_view field) {
    auto plaintext = opened_->archive.decodeData(field, *key_);
    if (!plaintext) return std::nullopt;
    if (*plaintext) return kept(field, **std::move(plaintext));
    if (plaintext->error().damaged) return damaged(field);
    return std::unexpected(plaintext->error().error);
  }

  Result<std::optional<Json>> object(std::string_view field) {
    const auto text = QMT_TRY(bytes(field));
    if (!text) return std::nullopt;
    auto value = json::parse(text_of(*text));
    if (value && value->is_object()) return std::optional<Json>(std::in_place, *std::move(value));
    return damaged(field);
  }

  Result<std::optional<std::string>> text(std::string_view field) {
    const auto text = QMT_TRY(bytes(field));
    if (!text) return std::nullopt;
    if (!check_utf8(text_of(*text))) return damaged(field);
    return std::string(text_of(*text));
  }

  // Reads a text field that the store takes from elsewhere, only so that a write may keep it. Once
  // the key has opened another field, this asks for no presence of its own; before, it reads
  // nothing.
  Result<> learn(std::string_view field) {
    if (opened_->digests.empty() || !opened_->archive.contains(field)) return {};
    QMT_TRY(text(field));
    return {};
  }

  std::shared_ptr<OpenedEntry> opened() const { return opened_; }

 private:
  FieldReader(const Uuid& identifier, SecureEnclave::PrivateKey key)
      : opened_(std::make_shared<OpenedEntry>(identifier)), key_(std::move(key)) {}

  SecretBytes kept(std::string_view field, SecretBytes plaintext) {
    opened_->note(field, plaintext);
    return plaintext;
  }

  static std::unexpected<QMTError> damaged(std::string_view what) {
    logger.error("EncryptedStorage: {} is damaged", what);
    return SecureEnclave::damagedEntry();
  }

  std::shared_ptr<OpenedEntry> opened_;
  SecureEnclave::PrivateKey key_;
};

using Fields = std::vector<std::pair<std::string_view, ByteView>>;

// All fields or none: an archive that lacks one would replace the only copy of a share.
Result<> writeEntry(const Uuid& identifier, const Fields& fields, bool requiresBiometrics,
                    const OpenedEntry* opened = nullptr) {
  const auto enclave = SecureEnclave::sharedInstance();
  const auto publicKey = SecureEnclave::getPublicKeyWithPrivateKey(
      enclave->getPrivateKey(keyTag(identifier), /*generateNew=*/true, requiresBiometrics));
  if (!publicKey) return keyUnavailable();
  if (opened && !opened->openedBy(*publicKey)) opened = nullptr;

  EncryptedArchive archive(identifier);
  for (const auto& [field, plaintext] : fields) {
    if (opened && opened->copyUnchanged(field, plaintext, archive)) continue;
    QMT_TRY(archive.encodeData(field, plaintext, *publicKey));
  }
  return enclave->createBioProtectedEntryWithKey(identifier, archive.serialize(),
                                                 requiresBiometrics);
}

// The entry goes first, so that no failure leaves it behind without its key.
Result<> deleteEntry(const Uuid& identifier) {
  QMT_TRY(SecureEnclave::sharedInstance()->deleteBioProtectedEntryWithKey(identifier));
  return SecureEnclave::removePrivateKey(keyTag(identifier));
}

// Reads the entry, and gives `open(enclave, entry)`. Both may block, so both keep off the main
// queue.
template <class Open>
auto withEntry(Uuid identifier, bool requiresBiometrics, Open open)
    -> Task<std::invoke_result_t<Open, SecureEnclave&, const std::optional<SecretBytes>&>> {
  co_await onGlobalQueue();
  const auto enclave = SecureEnclave::sharedInstance();
  const auto entry = co_await enclave->retrieveEntryWithKey(identifier, requiresBiometrics);
  if (!entry) co_return std::unexpected(entry.error());
  // A prompt ends on the main queue.
  if (requiresBiometrics) co_await onGlobalQueue();
  co_return open(*enclave, *entry);
}

Result<std::string> serializeCredentials(const Json& credentials, const Trace& trace) {
  auto text = json::serialize(credentials);
  if (text) return *std::move(text);
  logger.error("EncryptedStorage: JSON serialization error: {}", text.error());
  return trace.fail(QMTErrorCode::kGeneral, "Failed to serialize WebAuthn credentials");
}

// Off the caller's thread like any load, and before the entry is read, which may prompt the owner.
// The read that failed ran on another thread, which kept its reason; a second one tells it, or
// that the failure has passed.
Task<EncryptedStorage::Loaded> installationIdUnavailable(QMTSettings settings) {
  co_await onGlobalQueue();
  if (installationId(settings)) {
    co_return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                           "The installation id could not be read for a moment: try again");
  }
  co_return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                         "The installation id is unavailable: OSStatus={}",
                         platform::Status::kStorageFailure);
}

}  // namespace

Task<EncryptedStorage::Loaded> EncryptedStorage::retrieve(Uuid identifier,
                                                          std::optional<Uuid> installationId,
                                                          const QMTSettings& settings) {
  if (!installationId) return installationIdUnavailable(settings);
  const auto open = [=](SecureEnclave& enclave, const std::optional<SecretBytes>& entry) -> Loaded {
    EncryptedStorage store(identifier, settings.requiresBiometrics);
    store.installationId = installationId;
    // The first load makes the key; later ones must find it.
    const auto key = entry ? QMT_TRY(keyOfEntry(enclave, identifier))
                           : enclave.getPrivateKey(keyTag(identifier), /*generateNew=*/true,
                                                   store.requiresBiometrics_);
    if (!key) return store;

    auto reader = QMT_TRY(FieldReader::of(identifier, entry, key));
    store.currentKeyset = QMT_TRY(reader.bytes(kKeyset));
    store.webauthnState = QMT_TRY(reader.bytes(kState));
    store.webauthnCredentials = QMT_TRY(reader.object(kCredentials));
    if (hasText(settings.identityId)) {
      store.identityId = settings.identityId;
      QMT_TRY(reader.learn(kIdentityId));
    } else {
      store.identityId = QMT_TRY(reader.text(kIdentityId));
    }
    store.opened_ = reader.opened();
    return store;
  };
  return withEntry(identifier, settings.requiresBiometrics, open);
}

Result<> EncryptedStorage::synchronize() const {
  Fields fields;
  if (currentKeyset) fields.emplace_back(kKeyset, *currentKeyset);
  if (webauthnState) fields.emplace_back(kState, *webauthnState);
  std::string credentials;
  if (webauthnCredentials) {
    credentials = QMT_TRY(serializeCredentials(*webauthnCredentials, Trace()));
    fields.emplace_back(kCredentials, bytes_of(credentials));
  }
  if (identityId) fields.emplace_back(kIdentityId, bytes_of(*identityId));
  QMT_TRY(writeEntry(identifier_, fields, requiresBiometrics_, opened_.get()));

  // The share is replaced now, so nothing that follows may report the write as failed.
  if (hasText(identityId)) writeDefault(identityIdKey(identifier_), *identityId);
  writeDefault(hasKeysetKey(identifier_), currentKeyset.has_value());
  return {};
}

Result<> EncryptedStorage::clearStorage(const Uuid& identifier) {
  QMT_TRY(deleteEntry(identifier));
  // Stale ones would list the user as registered still.
  const platform::UserDefaults defaults;
  platform::Status status = defaults.write(hasKeysetKey(identifier), false);
  if (status == platform::Status::kSuccess) status = defaults.remove(identityIdKey(identifier));
  if (status == platform::Status::kSuccess) return {};
  return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                      "The defaults of the secure storage could not be cleared: OSStatus={}",
                      status);
}

bool EncryptedStorage::hasCryptographicKey(const Uuid& identifier) {
  return platform::UserDefaults().flag(hasKeysetKey(identifier));
}

std::optional<std::string> EncryptedStorage::lastIdentityId(const Uuid& identifier) {
  return platform::UserDefaults().text(identityIdKey(identifier));
}

std::string EncryptedStorage::hasKeysetKey(const Uuid& identifier) {
  return scopedName(identifier, "hasKeyset");
}

std::string EncryptedStorage::identityIdKey(const Uuid& identifier) {
  return scopedName(identifier, kIdentityId);
}

Task<EncryptedStorage::LoadedCredentials> EncryptedStorage::retrieveWebAuthnCredentials(
    Uuid identifier, bool requiresBiometrics) {
  const auto open = [=](SecureEnclave& enclave,
                        const std::optional<SecretBytes>& entry) -> LoadedCredentials {
    if (!entry) return std::nullopt;
    // No key is made here: it could open nothing, and a check that runs without biometrics would
    // leave an unprotected one for the next write.
    const auto key = QMT_TRY(keyOfEntry(enclave, identifier));
    return QMT_TRY(FieldReader::of(identifier, entry, key)).object(kCredentials);
  };
  return withEntry(identifier, requiresBiometrics, open);
}

Result<> EncryptedStorage::storeWebAuthnCredentials(const Json& credentials, const Uuid& identifier,
                                                    bool requiresBiometrics) {
  // These refusals belong to no operation of the library, so they carry no trace id.
  const Trace untraced(std::string{});
  if (!credentials.is_object()) {
    return untraced.fail(QMTErrorCode::kGeneral,
                         "Invalid parameters for storing WebAuthn credentials");
  }
  const std::string text = QMT_TRY(serializeCredentials(credentials, untraced));
  return writeEntry(identifier, {{kCredentials, bytes_of(text)}}, requiresBiometrics);
}

Result<> EncryptedStorage::clearWebAuthnCredentials(const Uuid& identifier) {
  return deleteEntry(identifier);
}

}  // namespace qmt
