// The engine's two operations, each a start and an end around one round with the service. A start
// has the host sign its request on the calling thread. A trace, where there is one, gains an event
// at each step.
#pragma once

#include <optional>
#include <string>

#include "tarnix-crypto/communication/mpc_rsa_channel.h"

namespace tarnix_crypto {

// The key share to store, and what came with the service's reply.
struct KeysetResult {
  SecretBytes keyset;
  std::optional<EventTraceMap> trace;
  std::optional<Metadata> metadata;
};

struct SignRefreshStartOutcome : StartedRound {
  std::string public_key;  // PEM
};

struct SignRefreshEndOutcome {
  Bytes signature;
  KeysetResult refreshed;
};

// `alg` must be an RSA algorithm; it gives the size of the new key.
Result<StartedRound> mpc_keygen_start(std::optional<EventTraceMap> trace, const HostArgs& host_args,
                                      const Credentials& credentials, MpcAlgorithmId alg);

// Succeeds only for a reply that continues this round's session, with no round data or the client
// state's key version for them; its operation may be anything. The client state becomes the key
// set.
Result<KeysetResult> mpc_keygen_end(ByteView client_state, DoubleEncryptionSessionKey session_key,
                                    const ProtectedMPCRoundResponse& reply);

// `alg` must be an RSA algorithm; the size is that of `keyset` whichever it is.
Result<SignRefreshStartOutcome> mpc_sign_refresh_start(std::optional<EventTraceMap> trace,
                                                       const HostArgs& host_args,
                                                       const Credentials& credentials,
                                                       ByteView message, const SignType& sign_type,
                                                       ByteView keyset, MpcAlgorithmId alg);

// Succeeds only for a reply that continues the session `sent` and completes a valid signature.
Result<SignRefreshEndOutcome> mpc_sign_refresh_end(ByteView client_state,
                                                   DoubleEncryptionSessionKey session_key,
                                                   const Sid& sent,
                                                   const ProtectedMPCRoundResponse& reply);

}  // namespace tarnix_crypto
