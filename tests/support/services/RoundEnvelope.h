// The service's side of a round's encryption and signature. It works on plain JSON and shares no
// code with the device's side, so that a slip in one shows against the other.
#pragma once

#include <string>
#include <string_view>

#include <qmt/bytes.h>
#include <qmt/json.h>

namespace qmt::test {

struct OpenedRound {
  std::string plaintext;  // the request's JSON text
  SecretBytes key;        // for the reply
  Bytes nonce;            // the request's
};

// Opens a request that was sealed to this build's development key. Throws when it cannot.
OpenedRound open_round_request(std::string_view envelope);

// Whether the enclave signature fits the request and the public key in it. Throws when the request
// is malformed.
bool has_valid_enclave_signature(const Json& request);

// The envelope's JSON text, under a fresh nonce unless one is given.
std::string seal_round_response(ByteView key, std::string_view plaintext, ByteView nonce = {});

}  // namespace qmt::test
