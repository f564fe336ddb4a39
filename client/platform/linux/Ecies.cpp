#include "client/platform/linux/Ecies.h"

#include <algorithm>
#include <array>

#include "base/aes_gcm.h"
#include "base/bytes.h"
#include "base/openssl.h"

namespace qmt::platform::ecies {
namespace {

constexpr std::size_t kPointSize = 65;
constexpr std::size_t kKeySize = 32;
// A store's fields, twice over, with room for the old ones that a write leaves behind.
constexpr std::size_t kMessageKeys = 16;

// Each key seals one message, so the nonce need not vary.
constexpr std::array<std::uint8_t, 12> kNonce{};

// The first block of the X9.63 derivation, with the sender's point as the shared information.
SecretBytes deriveKey(ByteView sharedSecret, ByteView senderPoint) {
  constexpr std::array<std::uint8_t, 4> kCounter{0, 0, 0, 1};
  const auto input = concat<SecretBytes>(sharedSecret, kCounter, senderPoint);
  SecretBytes key(kKeySize);
  openssl::require(
      EVP_Digest(input.data(), input.size(), key.data(), nullptr, openssl::sha256(), nullptr) == 1);
  return key;
}

Fallible<SecretBytes> agreedKey(const p256::PrivateKey& recipient, ByteView senderPoint) {
  const auto sender = QMT_TRY(p256::PublicKey::from_x963(senderPoint));
  return deriveKey(QMT_TRY(recipient.agree(sender)), senderPoint);
}

}  // namespace

std::optional<SecretBytes> MessageKeys::find(ByteView senderPoint) {
  const std::lock_guard lock(mutex_);
  const auto found = std::ranges::find_if(
      keys_, [&](const auto& entry) { return std::ranges::equal(entry.first, senderPoint); });
  if (found == keys_.end()) return std::nullopt;
  std::rotate(keys_.begin(), found, found + 1);
  return keys_.front().second;
}

void MessageKeys::keep(ByteView senderPoint, const SecretBytes& key) {
  const std::lock_guard lock(mutex_);
  std::erase_if(keys_,
                [&](const auto& entry) { return std::ranges::equal(entry.first, senderPoint); });
  if (keys_.size() == kMessageKeys) keys_.pop_back();
  keys_.emplace(keys_.begin(), to_bytes(senderPoint), key);
}

Fallible<Bytes> encrypt(const p256::PublicKey& recipient, ByteView plaintext, MessageKeys* keys) {
  const auto sender = p256::PrivateKey::generate();
  const Bytes& point = sender.public_key().x963();
  const SecretBytes key = deriveKey(QMT_TRY(sender.agree(recipient)), point);
  const auto sealed = QMT_TRY(aes_gcm::seal(key, kNonce, plaintext));
  if (keys != nullptr) keys->keep(point, key);
  return concat(point, sealed.ciphertext, sealed.tag);
}

Fallible<SecretBytes> decrypt(const p256::PrivateKey& recipient, ByteView ciphertext,
                              MessageKeys* keys) {
  if (ciphertext.size() < kPointSize + aes_gcm::kTagSize) {
    return fail("the ciphertext is too short");
  }
  const ByteView point = ciphertext.first(kPointSize);
  const ByteView tag = ciphertext.last(aes_gcm::kTagSize);
  const ByteView body = ciphertext.first(ciphertext.size() - tag.size()).subspan(kPointSize);
  // A point is kept only once it has been found on the curve, and a key once it has opened a
  // message.
  if (auto known = keys ? keys->find(point) : std::nullopt) {
    return aes_gcm::open(*known, kNonce, body, tag);
  }
  const SecretBytes key = QMT_TRY(agreedKey(recipient, point));
  auto plaintext = QMT_TRY(aes_gcm::open(key, kNonce, body, tag));
  if (keys != nullptr) keys->keep(point, key);
  return plaintext;
}

}  // namespace qmt::platform::ecies
