// What a relying party asks of a ceremony. Reading checks the shape alone: members that WebAuthn
// draws from a fixed vocabulary are free text here, and are written back as they came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <qmt/json.h>

#include "tarnix-webauthn/prelude.h"

namespace tarnix_webauthn {

struct PublicKeyCredentialRpEntity {
  std::string id;  // required, unlike in WebAuthn: there is no page to take it from
  std::string name;
};

struct PublicKeyCredentialUserEntity {
  Bytes id;
  std::string name;
  std::string display_name;
};

struct PublicKeyCredentialParameters {
  std::string type;
  std::int32_t alg = 0;  // a COSE algorithm identifier
};

struct PublicKeyCredentialDescriptor {
  std::string type;
  Bytes id;
  std::optional<std::vector<std::string>> transports;
};

struct AuthenticatorSelectionCriteria {
  std::optional<std::string> authenticator_attachment;
  std::optional<std::string> resident_key;
  std::optional<bool> require_resident_key;
  std::optional<std::string> user_verification;
};

// Carried through; the core acts on none of them.
struct AuthenticationExtensionsClientInputs {
  std::optional<std::string> appid;
  std::optional<std::string> tx_auth_simple;
  std::optional<std::string> tx_auth_generic;
  std::optional<std::string> authn_sel;
  std::optional<std::string> exts;
  std::optional<std::string> uvi;
  std::optional<std::string> loc;
  std::optional<bool> uvm;
  std::optional<std::string> cred_protect;
  std::optional<std::string> cred_blob;
  std::optional<std::string> large_blob_key;
  std::optional<bool> min_pin_length;
  std::optional<std::string> hmac_secret;
  std::optional<std::string> appid_exclude;
  std::optional<bool> cred_props;
  std::optional<std::string> large_blob;
  std::optional<std::string> payment;
};

struct PublicKeyCredentialCreationOptions {
  PublicKeyCredentialRpEntity rp;
  PublicKeyCredentialUserEntity user;
  Bytes challenge;
  std::vector<PublicKeyCredentialParameters> pub_key_cred_params;
  std::optional<std::uint64_t> timeout;
  std::optional<std::vector<PublicKeyCredentialDescriptor>> exclude_credentials;
  std::optional<AuthenticatorSelectionCriteria> authenticator_selection;
  std::optional<std::string> attestation;
  std::optional<AuthenticationExtensionsClientInputs> extensions;
};

struct PublicKeyCredentialRequestOptions {
  Bytes challenge;
  std::optional<std::uint64_t> timeout;
  std::optional<std::string> rp_id;
  // Absent allows any credential; empty allows none.
  std::optional<std::vector<PublicKeyCredentialDescriptor>> allow_credentials;
  std::optional<std::string> user_verification;
  std::optional<AuthenticationExtensionsClientInputs> extensions;
};

// From a JSON value or from JSON text. Only an error about a text has a line and a column.
Fallible<PublicKeyCredentialCreationOptions> read_creation_options(const Json& value);
Fallible<PublicKeyCredentialCreationOptions> read_creation_options(ByteView text);
Fallible<PublicKeyCredentialRequestOptions> read_request_options(const Json& value);
Fallible<PublicKeyCredentialRequestOptions> read_request_options(ByteView text);

// Compact JSON without the absent members. Never fails for options that were read.
Fallible<SecretBytes> write_creation_options(const PublicKeyCredentialCreationOptions& options);
Fallible<SecretBytes> write_request_options(const PublicKeyCredentialRequestOptions& options);

}  // namespace tarnix_webauthn
