/*
 * Keeps what the device must remember of a credential and prepares the data that a login signs.
 * create fixes the origin, the credential id and the relying party's hash at registration, and the
 * state then travels as JSON through write_webauthn_state and read_webauthn_state.
 * get_assertion_vectors later combines the stored hash, counter and origin with a fresh challenge;
 * it signs nothing itself and leaves the state unchanged.
 */
#include "tarnix-webauthn/authenticator_state.h"

#include <algorithm>

#include "base/deployment.h"
#include "base/digest.h"
#include "base/json_codec.h"
#include "base/url.h"
#include "tarnix-webauthn/webauthn_structs/client_data.h"

// This has to stand before the JSON calls below, since a specialization must be declared before
// its first use.
template <>
inline constexpr auto qmt::fields<tarnix_webauthn::WebAuthnState> = [] {
  using T = tarnix_webauthn::WebAuthnState;
  return record("WebAuthnState", field("rp_name", &T::rp_name), field("rp_id", &T::rp_id),
                field("rp_id_hash", &T::rp_id_hash),
                field("signature_counter", &T::signature_counter), field("origin", &T::origin),
                field("credential_id", &T::credential_id), field("mpc_alg", &T::mpc_alg),
                field("sign_type", &T::sign_type));
}();

namespace tarnix_webauthn {
namespace {

constexpr std::uint8_t kUserPresent = 0x01;
constexpr std::uint8_t kUserVerified = 0x04;

// The result is 37 bytes long: 32 of hash, one of flags and four of counter. The flags are 0x05
// for a verified user and 0x01 otherwise.
Bytes authenticator_data_of(const WebAuthnState& state, bool user_verified) {
  Bytes data = state.rp_id_hash;
  data.push_back(user_verified ? kUserPresent | kUserVerified : kUserPresent);
  // The counter goes in with its highest byte first, so 258 becomes 00 00 01 02.
  for (const int shift : {24, 16, 8, 0}) {
    data.push_back(static_cast<std::uint8_t>(state.signature_counter >> shift));
  }
  return data;
}

// As in WebAuthn, options that name no relying party leave it to the origin's host.
Result<std::string> relying_party_of(const PublicKeyCredentialRpEntity& rp,
                                     std::string_view origin) {
  if (!rp.id.empty()) return rp.id;
  const auto url = Url::parse(origin);
  if (!url || url->host().empty()) {
    return fail(
        "webauthn_create: Generating WebAuthn State: the options name no relying party and the "
        "origin has no host");
  }
  return url->host();
}

}  // namespace

// This pair is RS256, the one algorithm that check_attestation accepts for the credential's key.
SignType credential_sign_type() {
  return {.hashing_alg = SignHashingAlgorithm::SHA2_256,
          .padding_scheme = RsaEncoding::RsaSsaPkcsV15};
}

Result<WebAuthnState> WebAuthnState::create(const PublicKeyCredentialRpEntity& rp,
                                            const std::optional<std::string>& origin,
                                            ByteView raw_id) {
  Uuid credential_id;
  // The copy below writes as many bytes as raw_id has into a fixed array, so the length must be
  // checked first.
  if (raw_id.size() != credential_id.bytes.size()) {
    return fail(
        "webauthn_create: Generating WebAuthn State: Getting Credential ID: "
        "invalid length: expected 16 bytes, found {} (raw_id: [{}])",
        raw_id.size(), fmt::join(raw_id, ", "));
  }
  std::ranges::copy(raw_id, credential_id.bytes.begin());
  WebAuthnState state{.rp_name = rp.name,
                      .rp_id = rp.id,
                      .origin = origin.value_or(std::string(deployment::kDefaultOrigin)),
                      .credential_id = credential_id};
  // This needs the origin already in place, default included, because its host stands in when the
  // options give no id. In that case rp_id stays empty and the hash alone records the relying
  // party.
  state.rp_id_hash = to_bytes(sha256(bytes_of(QMT_TRY(relying_party_of(rp, state.origin)))));
  return state;
}

Result<AssertionVectors> WebAuthnState::get_assertion_vectors(ByteView challenge,
                                                              bool user_verified) const {
  const CollectedClientData client_data{
      .op_type = "webauthn.get", .challenge = to_bytes(challenge), .origin = origin};
  auto client_data_json = client_data.to_json();
  if (!client_data_json) {
    return fail("webauthn_get: Failed to serialize ClientData {}: {}", client_data.debug_text(),
                client_data_json.error());
  }
  Bytes authenticator_data = authenticator_data_of(*this, user_verified);
  // The message is the authenticator data followed by the hash of the JSON, 37 + 32 = 69 bytes.
  // Members are initialized in order, so it is built before the two values that it reads are moved
  // away. The relying party hashes the JSON as received, so exactly these bytes must reach it.
  return AssertionVectors{.message = concat(authenticator_data, sha256(*client_data_json)),
                          .client_data_json = std::move(*client_data_json),
                          .authenticator_data = std::move(authenticator_data)};
}

Fallible<WebAuthnState> read_webauthn_state(ByteView text) {
  return json::read<WebAuthnState>(text);
}

Fallible<SecretBytes> write_webauthn_state(const WebAuthnState& state) {
  return json::write(state);
}

}  // namespace tarnix_webauthn
