#include "tarnix-webauthn/create.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "tarnix-webauthn/attestation.h"

namespace tarnix_webauthn {
namespace {

constexpr std::int32_t kCoseRs256 = -257;

Result<PublicKeyCredentialCreationOptions> checked_options(const Json& value) {
  auto options = read_creation_options(value);
  if (!options) return fail("webauthn_create: Parsing Creation options: {}", options.error());

  const auto is_rs256 = [](const auto& parameters) { return parameters.alg == kCoseRs256; };
  if (std::ranges::none_of(options->pub_key_cred_params, is_rs256)) {
    return fail(
        "webauthn_create: Creation Options did not allow RSA2048 PKCS#1 v1.5 signatures with "
        "SHA2-256");
  }
  if (options->challenge.size() < kMinChallengeSize) {
    return fail(
        "webauthn_create: Creation Options had a challenge with a length less than 16 bytes");
  }
  return std::move(*options);
}

Result<PublicKeyCredential> attested_credential(const std::optional<Metadata>& metadata) {
  if (!metadata) return fail("webauthn_create: no metadata was returned by server");

  const Json* webauthn =
      metadata->value ? json::object_member(*metadata->value, "_webauthn") : nullptr;
  if (!webauthn || !webauthn->contains("credential")) {
    return fail("webauthn_create: no '_webauthn' attestation object was returned by server");
  }
  const Json& value = json::member(*webauthn, "credential");
  auto credential = read_public_key_credential(value);
  if (!credential) {
    return fail(
        "webauthn_create: Unable to deserialize PublicKeyCredential: {} with webauthn_metadata: {}",
        debug_quoted(credential.error()), excerpt(json::dump(value)));
  }
  return std::move(*credential);
}

std::unexpected<std::string> keygen_failure(const CoreError& error) {
  return fail("webauthn_create: key generation failed with error: {}", error);
}

}  // namespace

Result<CreateStartOutput> create_start(std::optional<EventTraceMap> trace,
                                       const HostArgs& host_args, const Credentials& credentials,
                                       const Json& options,
                                       const std::optional<Json>& pairing_token) {
  PublicKeyCredentialCreationOptions creation_options = QMT_TRY(checked_options(options));
  const HostArgs request_args = with_request_metadata(host_args, options, pairing_token);

  auto round = mpc_keygen_start(std::move(trace), request_args, credentials, kCredentialAlgorithm);
  if (!round) return keygen_failure(round.error());
  return CreateStartOutput{std::move(*round), std::move(creation_options)};
}

Result<FinishedCeremony> create_end(const HostArgs& host_args, ByteView client_state,
                                    DoubleEncryptionSessionKey session_key,
                                    const ProtectedMPCRoundResponse& reply,
                                    const PublicKeyCredentialCreationOptions& options) {
  auto keys = mpc_keygen_end(client_state, std::move(session_key), reply);
  if (!keys) return keygen_failure(keys.error());

  PublicKeyCredential credential = QMT_TRY(attested_credential(keys->metadata));
  WebAuthnState state =
      QMT_TRY(WebAuthnState::create(options.rp, host_args.origin, credential.raw_id));
  // Every assertion will carry the state's origin and hash, so the credential must have them too.
  QMT_TRY(check_attestation(credential, {.keyset = keys->keyset,
                                         .challenge = options.challenge,
                                         .origin = state.origin,
                                         .rp_id_hash = state.rp_id_hash}));
  return FinishedCeremony{std::move(*keys), std::move(state), std::move(credential)};
}

}  // namespace tarnix_webauthn
