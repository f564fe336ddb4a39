#include "tarnix-webauthn/lib.h"

namespace tarnix_webauthn {
namespace {

Result<CeremonyOutput> serialize(std::string_view caller, FinishedCeremony ceremony) {
  auto state = write_webauthn_state(ceremony.state);
  if (!state) return fail("{}: Failed to serialize webauthn_state: {}", caller, state.error());

  auto credential = ceremony.credential.serialize();
  if (!credential) {
    return fail("{}: Failed to serialize webauthn_credential: {}", caller, credential.error());
  }
  return CeremonyOutput{std::move(ceremony.keys), std::move(*state), std::move(*credential)};
}

}  // namespace

Result<CeremonyOutput> client_create_end(const HostArgs& host_args, ByteView client_state,
                                         DoubleEncryptionSessionKey session_key,
                                         const ProtectedMPCRoundResponse& reply,
                                         const PublicKeyCredentialCreationOptions& options) {
  FinishedCeremony ceremony =
      QMT_TRY(create_end(host_args, client_state, std::move(session_key), reply, options));
  return serialize("client_create", std::move(ceremony));
}

Result<CeremonyOutput> client_get_end(ByteView client_state, DoubleEncryptionSessionKey session_key,
                                      const Sid& sid, const ProtectedMPCRoundResponse& reply,
                                      const WebAuthnState& state,
                                      const PublicKeyCredentialRequestOptions& options,
                                      bool user_verified) {
  FinishedCeremony ceremony = QMT_TRY(
      get_end(client_state, std::move(session_key), sid, reply, state, options, user_verified));
  return serialize("client_get", std::move(ceremony));
}

}  // namespace tarnix_webauthn
