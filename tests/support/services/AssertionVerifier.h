// libfido2 as the outside judge of the assertions that the library makes.
#pragma once

#include <cstdint>
#include <string>

#include <qmt/bytes.h>

#include "base/fallible.h"

namespace qmt::test {

// What a relying party keeps of a registration.
struct AttestedCredential {
  Bytes id;
  Bytes rp_id_hash;
  std::uint8_t flags = 0;
  std::uint32_t counter = 0;
  int algorithm = 0;  // COSE: -7 for ES256, -257 for RS256
  Bytes public_key;   // X and Y, or the 256-byte modulus and the 3-byte exponent
};

// Reads a CBOR attestation object of format "none" with an ES256 or a 2048-bit RS256 key.
Fallible<AttestedCredential> read_attestation(ByteView attestation_object);

struct VerifiedAssertion {
  std::uint32_t counter = 0;
  bool user_verified = false;
};

// Checks the signature, the relying party's id hash and user presence. Challenge, origin and the
// order of counters are the caller's to check.
Fallible<VerifiedAssertion> verify_assertion(const AttestedCredential& credential,
                                             const std::string& rp_id, ByteView client_data_json,
                                             ByteView authenticator_data, ByteView signature);

}  // namespace qmt::test
