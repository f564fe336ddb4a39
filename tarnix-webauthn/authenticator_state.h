#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/uuid.h"
#include "qmt-lib/crypto_types.h"
#include "qmt-lib/sign_hashing.h"
#include "tarnix-webauthn/webauthn_structs/options.h"

namespace tarnix_webauthn {

// Both ceremonies use RS256 with a key of this kind, whatever the host or a stored state says.
inline constexpr MpcAlgorithmId kCredentialAlgorithm = MpcAlgorithmId::Rsa2048;
SignType credential_sign_type();

// The bytes of an assertion besides its signature, and what that signature covers.
struct AssertionVectors {
  Bytes message;  // the authenticator data, then the SHA-256 of the client data
  Bytes client_data_json;
  Bytes authenticator_data;
};

// All that the device keeps of a credential apart from its key share. The host stores it as JSON.
struct WebAuthnState {
  std::string rp_name;
  std::string rp_id;
  Bytes rp_id_hash;                     // used as stored, whatever its length
  std::uint32_t signature_counter = 0;  // the value that the next assertion carries
  std::string origin;
  Uuid credential_id;
  MpcAlgorithmId mpc_alg = kCredentialAlgorithm;
  SignType sign_type = credential_sign_type();

  // The state of a new credential, whose id must have 16 bytes. Without an origin it takes the
  // deployment's, and without a relying-party id the hash is that of the origin's host.
  static Result<WebAuthnState> create(const PublicKeyCredentialRpEntity& rp,
                                      const std::optional<std::string>& origin, ByteView raw_id);

  // Deterministic: the end of a ceremony calls it again to rebuild the bytes that the start had
  // signed.
  Result<AssertionVectors> get_assertion_vectors(ByteView challenge, bool user_verified) const;
};

Fallible<WebAuthnState> read_webauthn_state(ByteView text);
Fallible<SecretBytes> write_webauthn_state(const WebAuthnState& state);

}  // namespace tarnix_webauthn
