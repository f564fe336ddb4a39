// The device's check of the credential that the service builds for it at registration. The
// service holds one share of the key and the relying party trusts whatever key that credential
// names, so it must name the key that the device made, for this very ceremony.
#pragma once

#include <string_view>

#include "tarnix-webauthn/webauthn_structs/credential.h"

namespace tarnix_webauthn {

// What the device knows of a credential that it has just made.
struct MadeCredential {
  ByteView keyset;  // the device's share, which holds the public key
  ByteView challenge;
  std::string_view origin;
  ByteView rp_id_hash;
};

// Succeeds only for an attestation of exactly that credential: client data of type
// "webauthn.create" with this challenge and origin, of no cross-origin request, and an
// attestation object with a text "fmt", a map "attStmt" and the byte string "authData" (other
// text keys allowed): authenticator data with this relying party's hash and attested credential
// data whose id is the rawId and whose key is the share's RS256 key, followed by nothing but the
// one map of extensions that the flags may announce. The attestation object, the key and the
// extensions must each be valid CBOR (see cbor::Reader::skip), so no key given twice in any of
// them. The credential's id must be the rawId in unpadded Base64url. A failure begins with
// "webauthn_create: Attested credential refused: ".
Result<> check_attestation(const PublicKeyCredential& credential, const MadeCredential& made);

}  // namespace tarnix_webauthn
