// Registration. Every failure is a plain message that begins with "webauthn_create: ".
#pragma once

#include <optional>

#include "tarnix-webauthn/ceremony.h"

namespace tarnix_webauthn {

// The client state is the device's share of the new key.
struct CreateStartOutput : StartedRound {
  PublicKeyCredentialCreationOptions creation_options;
};

// Checks the options, and only then generates a key. The token is a JSON string.
Result<CreateStartOutput> create_start(std::optional<EventTraceMap> trace,
                                       const HostArgs& host_args, const Credentials& credentials,
                                       const Json& options,
                                       const std::optional<Json>& pairing_token);

// Takes the credential that the service attested from the reply. Comparing it with the options is
// left to the relying party.
Result<FinishedCeremony> create_end(const HostArgs& host_args, ByteView client_state,
                                    DoubleEncryptionSessionKey session_key,
                                    const ProtectedMPCRoundResponse& reply,
                                    const PublicKeyCredentialCreationOptions& options);

}  // namespace tarnix_webauthn
