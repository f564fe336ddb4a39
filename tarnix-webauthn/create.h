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

// Takes the credential that the service built from the reply, if it attests the device's own key
// for these options and the host's origin ("attestation.h"). The relying party's other checks of
// it, of the user and of the attestation statement, are left to the relying party.
Result<FinishedCeremony> create_end(const HostArgs& host_args, ByteView client_state,
                                    DoubleEncryptionSessionKey session_key,
                                    const ProtectedMPCRoundResponse& reply,
                                    const PublicKeyCredentialCreationOptions& options);

}  // namespace tarnix_webauthn
