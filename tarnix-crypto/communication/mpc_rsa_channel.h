// The device's RSA rounds, joined to the channel that carries them to the service.
#pragma once

#include <optional>
#include <string>

#include "qmt-lib/sign_hashing.h"
#include "tarnix-crypto/communication/two_party.h"

namespace tarnix_crypto {

// A request to send, and what the device must keep until the reply comes.
struct StartedRound {
  ProtectedMPCRoundRequest round_request;
  DoubleEncryptionSessionKey session_key;
  SecretBytes client_state;
  Sid sid;
};

// Generates and splits a key. The request carries the service's share; the client state is the
// device's, and the only copy of it.
Result<StartedRound> rsa_keygen_start(std::optional<EventTraceMap> trace, const HostArgs& host_args,
                                      const Credentials& credentials, RsaModulusSize size);

// Makes the device's half of a signature and of a refresh. The request names the current share.
Result<StartedRound> rsa_sign_refresh_start(std::optional<EventTraceMap> trace,
                                            const HostArgs& host_args,
                                            const Credentials& credentials, ByteView message,
                                            const SignType& sign_type, ByteView keyset);

// The public key of a key share as PEM text with the label "RSA PUBLIC KEY".
Result<std::string> get_public_key_data(ByteView keyset);

}  // namespace tarnix_crypto
