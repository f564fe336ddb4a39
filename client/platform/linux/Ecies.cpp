#include "client/platform/linux/Ecies.h"

#include <array>

#include "base/aes_gcm.h"
#include "base/bytes.h"
#include "base/openssl.h"

namespace qmt::platform::ecies {
namespace {

constexpr std::size_t kPointSize = 65;
constexpr std::size_t kKeySize = 32;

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

}  // namespace

Fallible<Bytes> encrypt(const p256::PublicKey& recipient, ByteView plaintext) {
  const auto sender = p256::PrivateKey::generate();
  const Bytes& point = sender.public_key().x963();
  const SecretBytes key = deriveKey(QMT_TRY(sender.agree(recipient)), point);
  const auto sealed = QMT_TRY(aes_gcm::seal(key, kNonce, plaintext));
  return concat(point, sealed.ciphertext, sealed.tag);
}

Fallible<SecretBytes> decrypt(const p256::PrivateKey& recipient, ByteView ciphertext) {
  if (ciphertext.size() < kPointSize + aes_gcm::kTagSize) {
    return fail("the ciphertext is too short");
  }
  const ByteView point = ciphertext.first(kPointSize);
  const ByteView tag = ciphertext.last(aes_gcm::kTagSize);
  const ByteView body = ciphertext.first(ciphertext.size() - tag.size()).subspan(kPointSize);
  const auto sender = QMT_TRY(p256::PublicKey::from_x963(point));
  const SecretBytes key = deriveKey(QMT_TRY(recipient.agree(sender)), point);
  return aes_gcm::open(key, kNonce, body, tag);
}

}  // namespace qmt::platform::ecies
