/*
 * Seals and opens single messages with AES-GCM through OpenSSL. Both directions share one routine
 * that checks the sizes, sets up the context and runs the whole input through it. They differ in
 * the tag: sealing reads it after the final call, opening must set it before. Bad sizes and a tag
 * that does not match come back as errors, while other OpenSSL results go to openssl::require.
 */
#include "base/aes_gcm.h"

#include <climits>

#include "base/bytes.h"
#include "base/openssl.h"

namespace qmt::aes_gcm {
namespace {

constexpr std::size_t kMaxNonceSize = 16;

enum class Direction : std::uint8_t { kOpen, kSeal };

// Runs the cipher over the input, leaving only the tag to do.
Fallible<openssl::CipherContext> transform(Direction direction, ByteView key, ByteView nonce,
                                           ByteView input, std::span<std::uint8_t> output) {
  if (key.size() != 16 && key.size() != 32) return fail("invalid key length");
  if (nonce.empty() || nonce.size() > kMaxNonceSize) return fail("invalid nonce length");
  // EVP_CipherUpdate takes the length as an int, so the cast below needs this bound.
  if (input.size() > INT_MAX) return fail("message too long");

  const EVP_CIPHER* cipher = openssl::aes_gcm(key.size());
  const int sealing = direction == Direction::kSeal;
  openssl::CipherContext context(EVP_CIPHER_CTX_new());
  int written = 0;
  // The order matters: the nonce's length can be set only once the cipher is chosen, and must be
  // set before the second init reads that many bytes of the nonce. Hence the first init passes
  // neither key nor nonce.
  openssl::require(
      context &&
      EVP_CipherInit_ex2(context.get(), cipher, nullptr, nullptr, sealing, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) == 1 &&
      EVP_CipherInit_ex2(context.get(), nullptr, key.data(), nonce.data(), sealing, nullptr) == 1 &&
      EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                       static_cast<int>(input.size())) == 1);
  return context;
}

bool finish(EVP_CIPHER_CTX* context) {
  int written = 0;  // GCM holds nothing back
  return EVP_CipherFinal_ex(context, nullptr, &written) == 1;
}

}  // namespace

Fallible<Sealed> seal(ByteView key, ByteView nonce, ByteView plaintext) {
  Sealed sealed{Bytes(plaintext.size()), Bytes(kTagSize)};
  const auto context =
      QMT_TRY(transform(Direction::kSeal, key, nonce, plaintext, sealed.ciphertext));
  openssl::require(
      finish(context.get()) &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, sealed.tag.data()) == 1);
  return sealed;
}

Fallible<SecretBytes> open(ByteView key, ByteView nonce, ByteView ciphertext, ByteView tag) {
  // OpenSSL would accept a truncated tag, which is that much easier to forge.
  if (tag.size() != kTagSize) return fail("invalid tag length");
  // Filled before the tag is checked. When `finish` fails, it is dropped here and its allocator
  // wipes it.
  SecretBytes plaintext(ciphertext.size());
  const auto context = QMT_TRY(transform(Direction::kOpen, key, nonce, ciphertext, plaintext));
  // The control call wants a pointer to mutable memory, so it gets a copy.
  Bytes expected = to_bytes(tag);
  openssl::require(
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, expected.data()) == 1);
  if (!finish(context.get())) return openssl::failure("authentication failed");
  return plaintext;
}

}  // namespace qmt::aes_gcm
