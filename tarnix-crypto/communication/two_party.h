// The two ends of a round with the service. The host carries the envelopes in between.
#pragma once

#include <optional>

#include "qmt-lib/net.h"
#include "tarnix-crypto/communication/double_encryption.h"

namespace tarnix_crypto {

// The key of one round, agreed with the service's key by an ephemeral key of our own.
struct RoundKey {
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
// used for this round alone.
Result<SealedRound> mpc_round_start(std::optional<EventTraceMap> trace, const HostArgs& host_args,
                                    const Credentials& credentials, const MPCMessage& message,
                                    std::optional<KeyShareUuid> key_share_id,
                                    Disposition disposition, MPCOperation operation, RoundKey key);

// Opens the service's reply and uses up the key. The response comes without its `credential`.
Result<MPCRoundResponse> mpc_round_end(const ProtectedMPCRoundResponse& envelope,
                                       DoubleEncryptionSessionKey session_key);

}  // namespace tarnix_crypto
