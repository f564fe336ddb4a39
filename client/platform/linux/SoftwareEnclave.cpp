#include "client/platform/linux/SoftwareEnclave.h"

#include <algorithm>
#include <utility>

#include <openssl/crypto.h>

#include "client/platform/linux/Ecies.h"
#include "client/platform/linux/GuardedSecret.h"

namespace qmt::platform {
namespace {

constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kImportedKeys = 4;

template <class T>
Result<T> toResult(Fallible<T> outcome, Status failure = Status::kInvalidArgument) {
  if (outcome) return *std::move(outcome);
  Error error = Error::fromStatus(failure);
  error.description = std::move(outcome).error();
  return error;
}

class SoftwarePublicKey final : public PublicKey {
 public:
  SoftwarePublicKey(p256::PublicKey key, std::shared_ptr<ecies::MessageKeys> messageKeys)
      : key_(std::move(key)), messageKeys_(std::move(messageKeys)) {}

  Result<Bytes> x963() const override { return key_.x963(); }

  Result<Bytes> encrypt(ByteView plaintext) const override {
    return toResult(ecies::encrypt(key_, plaintext, messageKeys_.get()));
  }

 private:
  p256::PublicKey key_;
  std::shared_ptr<ecies::MessageKeys> messageKeys_;
};

class SoftwarePrivateKey final : public PrivateKey {
 public:
  SoftwarePrivateKey(p256::PrivateKey key, std::shared_ptr<ecies::MessageKeys> messageKeys,
                     AccessControl access, std::shared_ptr<PresenceContext> context)
      : key_(std::move(key)),
        messageKeys_(std::move(messageKeys)),
        access_(access),
        context_(std::move(context)) {}

  std::shared_ptr<PublicKey> publicKey() const override {
    return std::make_shared<SoftwarePublicKey>(key_.public_key(), messageKeys_);
  }

  // A message key is no way around the check.
  Result<SecretBytes> decrypt(ByteView ciphertext) const override {
    if (auto refusal = authorize()) return *std::move(refusal);
    return toResult(ecies::decrypt(key_, ciphertext, messageKeys_.get()), Status::kDamaged);
  }

  Result<Bytes> signDigest(ByteView digest) const override {
    if (digest.size() != kDigestSize) return Error::fromStatus(Status::kInvalidArgument);
    if (auto refusal = authorize()) return *std::move(refusal);
    return toResult(key_.sign_digest(digest));
  }

 private:
  std::optional<Error> authorize() const {
    if (opensTo(access_, context_.get())) return std::nullopt;
    if (!context_) return Error::fromStatus(Status::kInteractionNotAllowed);
    return context_->authorize(access_, "Use a protected key");
  }

  p256::PrivateKey key_;
  std::shared_ptr<ecies::MessageKeys> messageKeys_;
  AccessControl access_;
  std::shared_ptr<PresenceContext> context_;
};

}  // namespace

std::shared_ptr<PrivateKey> SoftwareEnclave::makeHandle(Key key, AccessControl access,
                                                        std::shared_ptr<PresenceContext> context) {
  return std::make_shared<SoftwarePrivateKey>(std::move(key.pair), std::move(key.messageKeys),
                                              access, std::move(context));
}

Result<std::shared_ptr<PrivateKey>, Status> SoftwareEnclave::createKey(
    const std::string& tag, AccessControl access, std::shared_ptr<PresenceContext> context) {
  Key key{.pair = p256::PrivateKey::generate()};
  const SecretBytes data = key.pair.x963();
  const Status status = database_->change(
      "INSERT INTO enclave_keys (tag, access_control, data, checksum) VALUES (?, ?, ?, ?)",
      {tag, std::to_underlying(access), data, GuardedSecret::checksum(access, data)});
  if (status != Status::kSuccess) return status;
  remember(tag, data, key);
  return makeHandle(std::move(key), access, std::move(context));
}

Result<std::shared_ptr<PrivateKey>, Status> SoftwareEnclave::findKey(
    const std::string& tag, std::shared_ptr<PresenceContext> context) {
  const auto stored = GuardedSecret::load(
      *database_, "SELECT access_control, data, checksum FROM enclave_keys WHERE tag = ?", {tag});
  if (!stored) {
    forget(tag);
    return stored.error();
  }
  auto key = imported(tag, stored->data);
  if (!key) return Status::kDamaged;
  return makeHandle(*std::move(key), stored->access, std::move(context));
}

Status SoftwareEnclave::removeKey(const std::string& tag) {
  forget(tag);
  return database_->change("DELETE FROM enclave_keys WHERE tag = ?", {tag});
}

Result<std::vector<std::string>, Status> SoftwareEnclave::tags() {
  std::vector<std::string> found;
  const Status status =
      database_->forEach("SELECT tag FROM enclave_keys ORDER BY rowid", {},
                         [&](const Database::Row& row) { found.push_back(row.text(0)); });
  if (status != Status::kSuccess) return status;
  return found;
}

Fallible<SoftwareEnclave::Key> SoftwareEnclave::imported(const std::string& tag, ByteView stored) {
  {
    const std::lock_guard lock(mutex_);
    const auto found = std::ranges::find(imported_, tag, &Imported::tag);
    if (found != imported_.end() && found->stored.size() == stored.size() &&
        CRYPTO_memcmp(found->stored.data(), stored.data(), stored.size()) == 0) {
      std::rotate(imported_.begin(), found, found + 1);
      return imported_.front().key;
    }
  }
  auto pair = p256::PrivateKey::from_x963(stored);
  if (!pair) {
    forget(tag);
    return std::unexpected(std::move(pair).error());
  }
  Key key{.pair = *std::move(pair)};
  remember(tag, stored, key);
  return key;
}

void SoftwareEnclave::remember(const std::string& tag, ByteView stored, const Key& key) {
  const std::lock_guard lock(mutex_);
  std::erase_if(imported_, [&](const Imported& each) { return each.tag == tag; });
  if (imported_.size() == kImportedKeys) imported_.pop_back();
  imported_.insert(imported_.begin(), Imported{tag, to_secret(stored), key});
}

void SoftwareEnclave::forget(const std::string& tag) {
  const std::lock_guard lock(mutex_);
  std::erase_if(imported_, [&](const Imported& each) { return each.tag == tag; });
}

}  // namespace qmt::platform
