// What registration and authentication have in common.
#pragma once

#include <cstddef>
#include <optional>

#include "tarnix-crypto/lib.h"
#include "tarnix-webauthn/authenticator_state.h"
#include "tarnix-webauthn/webauthn_structs/credential.h"

namespace tarnix_webauthn {

// The least that WebAuthn asks of a relying party.
inline constexpr std::size_t kMinChallengeSize = 16;

struct FinishedCeremony {
  KeysetResult keys;
  WebAuthnState state;
  PublicKeyCredential credential;
};

// A copy of the host's arguments whose metadata also holds the options and the token. Both go to
// the service as the host gave them, since it may understand members that the core does not.
HostArgs with_request_metadata(HostArgs host_args, const Json& options,
                               const std::optional<Json>& pairing_token);

}  // namespace tarnix_webauthn
