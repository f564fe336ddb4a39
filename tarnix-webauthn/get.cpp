#include "tarnix-webauthn/get.h"

#include <algorithm>

#include "base/base64.h"
#include "base/json.h"
#include "tarnix-crypto/verify.h"

namespace tarnix_webauthn {
namespace {

constexpr std::string_view kBadState = "Failed to parse Authenticator state";
constexpr std::string_view kBadOptions = "Failed to parse Request Options";
constexpr std::string_view kSigningFailed = "sign+refresh failed with error";

// Words the failure of a step so that it names the device.
template <class T, class Failure>
Result<T> for_device(const Credentials& credentials, std::string_view what,
                     std::expected<T, Failure> outcome) {
  if (outcome) return std::move(*outcome);
  return fail("webauthn_get: {}: {} (for {})", what, outcome.error(), credentials.pretty());
}

Result<> check_request(const PublicKeyCredentialRequestOptions& options,
                       const WebAuthnState& state) {
  const auto is_ours = [&](const PublicKeyCredentialDescriptor& descriptor) {
    return std::ranges::equal(descriptor.id, state.credential_id.bytes);
  };
  if (options.allow_credentials && std::ranges::none_of(*options.allow_credentials, is_ours)) {
    return fail("webauthn_get: Request Options did not allow the stored Credential");
  }
  if (options.challenge.size() < kMinChallengeSize) {
    return fail(
        "webauthn_get: Request Options had a challenge ([{}]) with a length less than 16 bytes",
        fmt::join(options.challenge, ", "));
  }
  return {};
}

PublicKeyCredential assertion_of(const Uuid& credential_id, AssertionVectors vectors,
                                 Bytes signature) {
  AuthenticatorAssertionResponse response{
      .client_data_json = std::move(vectors.client_data_json),
      .authenticator_data = std::move(vectors.authenticator_data),
      .signature = std::move(signature)};
  return {.id = base64::encode_url(credential_id.bytes),
          .raw_id = to_bytes(credential_id.bytes),
          .response = std::move(response),
          .type = "public-key"};
}

}  // namespace

Result<GetStartOutcome> get_start(std::optional<EventTraceMap> trace, const HostArgs& host_args,
                                  const Credentials& credentials, ByteView keyset,
                                  ByteView webauthn_state, const Json& request_options,
                                  const std::optional<Json>& pairing_token) {
  auto state = QMT_TRY(for_device(credentials, kBadState, read_webauthn_state(webauthn_state)));
  auto options =
      QMT_TRY(for_device(credentials, kBadOptions, read_request_options(request_options)));
  QMT_TRY(check_request(options, state));
  const AssertionVectors vectors =
      QMT_TRY(state.get_assertion_vectors(options.challenge, pairing_token.has_value()));

  // Like the options, the state goes to the service as the host gave it.
  Json stored = QMT_TRY(for_device(credentials, kBadState, json::parse(text_of(webauthn_state))));
  HostArgs request_args = with_request_metadata(host_args, request_options, pairing_token);
  request_args.metadata->set(std::nullopt, "_webauthn_state", std::move(stored));

  auto started =
      mpc_sign_refresh_start(std::move(trace), request_args, credentials, vectors.message,
                             credential_sign_type(), keyset, kCredentialAlgorithm);
  auto round = QMT_TRY(for_device(credentials, kSigningFailed, std::move(started)));
  return GetStartOutcome{std::move(round), std::move(state), std::move(options)};
}

Result<FinishedCeremony> get_end(ByteView client_state, DoubleEncryptionSessionKey session_key,
                                 const Sid& sid, const ProtectedMPCRoundResponse& reply,
                                 WebAuthnState state,
                                 const PublicKeyCredentialRequestOptions& options,
                                 bool user_verified) {
  auto ended = mpc_sign_refresh_end(client_state, std::move(session_key), sid, reply);
  if (!ended) return fail("webauthn_get: {}: {}", kSigningFailed, ended.error());

  // The signature covers the stored counter, so that advances only afterwards.
  AssertionVectors vectors = QMT_TRY(state.get_assertion_vectors(options.challenge, user_verified));
  // It covers what the start built, and this end was handed the inputs again.
  const VerificationKey key{VerificationKey::Kind::RsaKeysetBlob, ended->refreshed.keyset};
  if (!verify(ended->signature, vectors.message, key, credential_sign_type())) {
    return fail(
        "webauthn_get: The assertion does not verify under the credential's key: its challenge, "
        "state or pairing token is not the start's");
  }
  ++state.signature_counter;

  PublicKeyCredential assertion =
      assertion_of(state.credential_id, std::move(vectors), std::move(ended->signature));
  return FinishedCeremony{std::move(ended->refreshed), std::move(state), std::move(assertion)};
}

}  // namespace tarnix_webauthn
