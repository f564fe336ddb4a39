// The four halves of the ceremonies as the C boundary calls them. Each runs to its end on the
// calling thread. "create.h" and "get.h" have the contracts.
#pragma once

#include "tarnix-webauthn/create.h"
#include "tarnix-webauthn/get.h"

namespace tarnix_webauthn {

// A finished ceremony in the forms that the host stores and sends on.
struct CeremonyOutput {
  KeysetResult keys;
  SecretBytes webauthn_state;  // JSON text
  Json webauthn_credential;
};

// A start never waits for anything, so neither needs a scheduler to drive it.
inline constexpr auto& client_create_start_async = create_start;
inline constexpr auto& client_get_start = get_start;

Result<CeremonyOutput> client_create_end(const HostArgs& host_args, ByteView client_state,
                                         DoubleEncryptionSessionKey session_key,
                                         const ProtectedMPCRoundResponse& reply,
                                         const PublicKeyCredentialCreationOptions& options);

Result<CeremonyOutput> client_get_end(ByteView client_state, DoubleEncryptionSessionKey session_key,
                                      const Sid& sid, const ProtectedMPCRoundResponse& reply,
                                      const WebAuthnState& state,
                                      const PublicKeyCredentialRequestOptions& options,
                                      bool user_verified);

}  // namespace tarnix_webauthn
