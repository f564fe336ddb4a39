// The two ends of a round with the service. The host carries the envelopes in between.
#pragma once

#include <optional>
#include <utility>

#include "qmt-lib/net.h"
#include "tarnix-crypto/communication/double_encryption.h"

namespace tarnix_crypto {

// The key of one round, agreed with the service's key by an ephemeral key of our own. The nonce of
// the one request that it seals comes from the key alone, so a second request under it would
// reuse that nonce: it cannot be copied, and a key that has been moved from holds no key.
struct RoundKey {
  RoundKey(DoubleEncryptionSessionKey session_key, Bytes public_key)
      : session_key(std::move(session_key)), public_key(std::move(public_key)) {}
  RoundKey(RoundKey&& other) noexcept
      : session_key(std::exchange(other.session_key, {})),
        public_key(std::exchange(other.public_key, {})) {}
  RoundKey& operator=(RoundKey&& other) noexcept {
    session_key = std::exchange(other.session_key, {});
    public_key = std::exchange(other.public_key, {});
    return *this;
  }
  RoundKey(const RoundKey&) = delete;
  RoundKey& operator=(const RoundKey&) = delete;
  ~RoundKey() = default;

  DoubleEncryptionSessionKey session_key;
  Bytes public_key;  // the ephemeral key, a DER SubjectPublicKeyInfo
};

// A new key. The message of its round takes its session from it (`round_session`).
Result<RoundKey> agree_round_key();

struct SealedRound {
  ProtectedMPCRoundRequest request;
  DoubleEncryptionSessionKey session_key;  // kept for mpc_round_end
};

// Builds the request, has the host sign it on this thread, and seals it under `key`, which is
// used up: a key that holds none, having been moved from, is refused.
Result<SealedRound> mpc_round_start(std::optional<EventTraceMap> trace, const HostArgs& host_args,
                                    const Credentials& credentials, const MPCMessage& message,
                                    std::optional<KeyShareUuid> key_share_id,
                                    Disposition disposition, MPCOperation operation, RoundKey key);

// Opens the service's reply and uses up the key. The response comes without its `credential`.
Result<MPCRoundResponse> mpc_round_end(const ProtectedMPCRoundResponse& envelope,
                                       DoubleEncryptionSessionKey session_key);

}  // namespace tarnix_crypto
