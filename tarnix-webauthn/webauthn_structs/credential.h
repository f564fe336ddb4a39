// What a ceremony gives the relying party.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <qmt/json.h>

#include "tarnix-webauthn/prelude.h"

namespace tarnix_webauthn {

struct AuthenticatorAttestationResponse {
  Bytes client_data_json;
  Bytes attestation_object;
};

struct AuthenticatorAssertionResponse {
  Bytes client_data_json;
  Bytes authenticator_data;
  Bytes signature;
  std::optional<Bytes> user_handle;  // in JSON an array of numbers, not Base64
};

// JSON has no tag for the form: a response is the first of the two that it can be read as.
using AuthenticatorResponse =
    std::variant<AuthenticatorAttestationResponse, AuthenticatorAssertionResponse>;

struct AuthenticationExtensionsClientOutputs {
  std::optional<std::string> example_output;
};

struct PublicKeyCredential {
  std::string id;  // the unpadded Base64url form of raw_id, once attested
  Bytes raw_id;
  AuthenticatorResponse response;
  std::string type;
  std::optional<AuthenticationExtensionsClientOutputs> client_extension_results;

  // An object without the absent members. Never fails for a credential that was read.
  Fallible<Json> serialize() const;
};

// Members that the records above lack are dropped.
Fallible<PublicKeyCredential> read_public_key_credential(const Json& value);

}  // namespace tarnix_webauthn
