// The encryption of one round, inside and independent of TLS: whoever carries the round, a host's
// own backend included, learns nothing from it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json_codec.h"
#include "qmt-lib/mpc.h"
#include "tarnix-crypto/prelude.h"

namespace tarnix_crypto {

// The AES-256-GCM key of one round; it seals the request and opens the reply.
struct DoubleEncryptionSessionKey {
  static constexpr std::size_t kSize = 32;

  SecretBytes aes_key;
};

// In both envelopes the texts are standard Base64.
struct ProtectedMPCRoundRequest {
  std::string public_key;  // the round's ephemeral key, a DER SubjectPublicKeyInfo
  std::string ciphertext;
  std::string tag;
  std::string iv;
  std::optional<std::string> kid;
};

struct ProtectedMPCRoundResponse {
  std::string ciphertext;
  std::string tag;
  std::string iv;
  std::optional<Json> credential;  // not authenticated, and never used
};

// Derives the round key from the x-coordinate of the Diffie-Hellman point.
DoubleEncryptionSessionKey get_double_encryption_key(ByteView shared_x);

// Both come from the round key, the one thing of the request that the end of a round is given, so
// that the end can tell the reply from what was sent.

// The nonce of the one request that the key seals. A reply under it is the request sent back, or
// a service that reuses a nonce, which GCM does not survive.
std::array<std::uint8_t, 12> request_nonce(const DoubleEncryptionSessionKey& key);

// The session of the round, begun at `created`, whose id stands for the key and that time.
Sid round_session(const DoubleEncryptionSessionKey& key, UtcTime created);

// The JSON forms in which the host keeps the key and carries the envelopes.
Fallible<SecretBytes> write_double_encryption_session_key(const DoubleEncryptionSessionKey& key);
Fallible<DoubleEncryptionSessionKey> read_double_encryption_session_key(ByteView text);
Fallible<SecretBytes> write_protected_mpc_round_request(const ProtectedMPCRoundRequest& envelope);
Fallible<ProtectedMPCRoundResponse> read_protected_mpc_round_response(ByteView text);

// Seals the request's JSON form under the key's request nonce: a key seals one request only.
Result<ProtectedMPCRoundRequest> encrypt_mpc_round_request(const MPCRoundRequest& request,
                                                           const DoubleEncryptionSessionKey& key,
                                                           ByteView ephemeral_public_key);

// Nothing of a reply is read before its tag has been checked. One sealed under the request nonce
// is refused unopened.
Result<MPCRoundResponse> decrypt_mpc_round_response(const ProtectedMPCRoundResponse& envelope,
                                                    const DoubleEncryptionSessionKey& key);

}  // namespace tarnix_crypto

template <>
inline constexpr auto qmt::fields<tarnix_crypto::DoubleEncryptionSessionKey> = [] {
  using T = tarnix_crypto::DoubleEncryptionSessionKey;
  return record("DoubleEncryptionSessionKey",
                field<json::FixedBytes<T::kSize, SecretBytes>>("aes_key", &T::aes_key));
}();

template <>
inline constexpr auto qmt::fields<tarnix_crypto::ProtectedMPCRoundRequest> = [] {
  using T = tarnix_crypto::ProtectedMPCRoundRequest;
  return record("ProtectedMPCRoundRequest", field("public_key", &T::public_key),
                field("ciphertext", &T::ciphertext), field("tag", &T::tag), field("iv", &T::iv),
                field("kid", &T::kid).omitted_when_absent());
}();

template <>
inline constexpr auto qmt::fields<tarnix_crypto::ProtectedMPCRoundResponse> = [] {
  using T = tarnix_crypto::ProtectedMPCRoundResponse;
  return record("ProtectedMPCRoundResponse", field("ciphertext", &T::ciphertext),
                field("tag", &T::tag), field("iv", &T::iv), field("credential", &T::credential));
}();
