/*
 * Derives a round's key from the shared x-coordinate, then seals the request and opens the reply
 * with AES-GCM under that key. The request nonce and the session id are hashed from the key, so
 * they can be computed again from it instead of being stored. A request passes through JSON,
 * sealing and Base64, and a reply takes the same steps backwards. Because the nonce is fixed by
 * the key, each request needs a key of its own.
 */
#include "tarnix-crypto/communication/double_encryption.h"

#include <algorithm>

#include "base/aes_gcm.h"
#include "base/base64.h"
#include "base/deployment.h"
#include "qmt-lib/xof_hashing.h"

namespace tarnix_crypto {
namespace {

constexpr std::size_t kNonceSize = 12;

// Bytes of the key for one purpose, whose name no other purpose begins with. They tell nothing of
// the key.
SecretBytes derived(const DoubleEncryptionSessionKey& key, std::string_view purpose,
                    ByteView context, std::size_t size) {
  // The parts are joined without separators, so a purpose that began with another could lead to
  // the same hash input.
  return get_hash(XofHash::Shake256, concat<SecretBytes>(purpose, key.aes_key, context), size);
}

template <std::size_t Size>
void append_big_endian(Bytes& target, std::uint64_t value) {
  // The shift falls from the top byte to zero: with Size 4 it is 24, 16, 8 and 0, so 0x01020304 is
  // appended as 01 02 03 04.
  for (std::size_t shift = 8 * Size; shift > 0; shift -= 8) {
    target.push_back(static_cast<std::uint8_t>(value >> (shift - 8)));
  }
}

}  // namespace

DoubleEncryptionSessionKey get_double_encryption_key(ByteView shared_x) {
  // The prefix is hashed with the point, so another prefix gives an unrelated key from the same
  // x-coordinate.
  return {get_hash(XofHash::Shake256, concat<SecretBytes>(deployment::kKdfPrefix, shared_x),
                   DoubleEncryptionSessionKey::kSize)};
}

std::array<std::uint8_t, 12> request_nonce(const DoubleEncryptionSessionKey& key) {
  std::array<std::uint8_t, kNonceSize> nonce{};
  std::ranges::copy(derived(key, "request nonce", {}, kNonceSize), nonce.begin());
  return nonce;
}

Sid round_session(const DoubleEncryptionSessionKey& key, UtcTime created) {
  Bytes moment;
  // Fixed widths, eight bytes and then four, show where one number ends and the next begins
  // without a separator.
  append_big_endian<8>(moment,
                       static_cast<std::uint64_t>(created.seconds.time_since_epoch().count()));
  append_big_endian<4>(moment, created.nanoseconds);
  Sid session{.created = created};
  std::ranges::copy(derived(key, "round session", moment, session.sid.bytes.size()),
                    session.sid.bytes.begin());
  return session;
}

Fallible<SecretBytes> write_double_encryption_session_key(const DoubleEncryptionSessionKey& key) {
  return json::write(key);
}

Fallible<DoubleEncryptionSessionKey> read_double_encryption_session_key(ByteView text) {
  return json::read_secret<DoubleEncryptionSessionKey>(text);
}

Fallible<SecretBytes> write_protected_mpc_round_request(const ProtectedMPCRoundRequest& envelope) {
  return json::write(envelope);
}

Fallible<ProtectedMPCRoundResponse> read_protected_mpc_round_response(ByteView text) {
  return json::read<ProtectedMPCRoundResponse>(text);
}

Result<ProtectedMPCRoundRequest> encrypt_mpc_round_request(const MPCRoundRequest& request,
                                                           const DoubleEncryptionSessionKey& key,
                                                           ByteView ephemeral_public_key) {
  const SecretBytes plaintext = QMT_TRY(json::write(request));
  // Nothing random enters here: a second request under this key would repeat the nonce, which
  // breaks GCM's secrecy and its authentication.
  const auto nonce = request_nonce(key);
  const auto sealed = aes_gcm::seal(key.aes_key, nonce, plaintext);
  if (!sealed) return fail("Failed to double encrypt: {}", sealed.error());
  return ProtectedMPCRoundRequest{
      .public_key = base64::encode(ephemeral_public_key),
      .ciphertext = base64::encode(sealed->ciphertext),
      .tag = base64::encode(sealed->tag),
      .iv = base64::encode(nonce),
  };
}

Result<MPCRoundResponse> decrypt_mpc_round_response(const ProtectedMPCRoundResponse& envelope,
                                                    const DoubleEncryptionSessionKey& key) {
  const Bytes ciphertext = QMT_TRY(base64::decode(envelope.ciphertext));
  const Bytes tag = QMT_TRY(base64::decode(envelope.tag));
  const Bytes nonce = QMT_TRY(base64::decode(envelope.iv));
  // The request's nonce is computed again from the key, so the caller need not have kept it. A
  // nonce of another length never compares equal and falls to the length check below.
  if (std::ranges::equal(nonce, request_nonce(key))) {
    return fail("Received reply from server reuses the request's nonce");
  }
  // A wrong length becomes an error like a failed tag, so both leave through the same message.
  const auto plaintext = nonce.size() == kNonceSize
                             ? aes_gcm::open(key.aes_key, nonce, ciphertext, tag)
                             : fail("invalid nonce length");
  if (!plaintext) return fail("Failed to double decrypt: {}", plaintext.error());
  return json::read_secret<MPCRoundResponse>(*plaintext);
}

}  // namespace tarnix_crypto
