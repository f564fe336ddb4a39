// Authentication. Every failure is a plain message that begins with "webauthn_get: ".
#pragma once

#include <optional>

#include "tarnix-webauthn/ceremony.h"

namespace tarnix_webauthn {

struct GetStartOutcome : SignRefreshStartOutcome {
  WebAuthnState state;  // as stored; the counter advances at the end
  PublicKeyCredentialRequestOptions request_options;
};

// Checks that the request is for the stored credential and starts to sign its assertion. With a
// token, which is a JSON string, the assertion claims user verification.
Result<GetStartOutcome> get_start(std::optional<EventTraceMap> trace, const HostArgs& host_args,
                                  const Credentials& credentials, ByteView keyset,
                                  ByteView webauthn_state, const Json& request_options,
                                  const std::optional<Json>& pairing_token);

// Completes the signature and advances the counter. The assertion is rebuilt from the last three
// arguments, and is returned only if it verifies under the credential's key, which it does when
// they are those of the start.
Result<FinishedCeremony> get_end(ByteView client_state, DoubleEncryptionSessionKey session_key,
                                 const Sid& sid, const ProtectedMPCRoundResponse& reply,
                                 WebAuthnState state,
                                 const PublicKeyCredentialRequestOptions& options,
                                 bool user_verified);

}  // namespace tarnix_webauthn
