#include "tarnix-webauthn/webauthn_structs/options.h"

#include "base/json_codec.h"

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::PublicKeyCredentialRpEntity> = [] {
  using T = tarnix_webauthn::PublicKeyCredentialRpEntity;
  return record("PublicKeyCredentialRpEntity", field("id", &T::id), field("name", &T::name));
}();

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::PublicKeyCredentialUserEntity> = [] {
  using T = tarnix_webauthn::PublicKeyCredentialUserEntity;
  return record("PublicKeyCredentialUserEntity", field<json::Base64Url>("id", &T::id),
                field("name", &T::name), field("displayName", &T::display_name));
}();

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::PublicKeyCredentialParameters> = [] {
  using T = tarnix_webauthn::PublicKeyCredentialParameters;
  return record("PublicKeyCredentialParameters", field("type", &T::type), field("alg", &T::alg));
}();

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::PublicKeyCredentialDescriptor> = [] {
  using T = tarnix_webauthn::PublicKeyCredentialDescriptor;
  return record("PublicKeyCredentialDescriptor", field("type", &T::type),
                field<json::Base64Url>("id", &T::id), field("transports", &T::transports))
      .omitting_absent();
}();

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::AuthenticatorSelectionCriteria> = [] {
  using T = tarnix_webauthn::AuthenticatorSelectionCriteria;
  return record("AuthenticatorSelectionCriteria",
                field("authenticatorAttachment", &T::authenticator_attachment),
                field("residentKey", &T::resident_key),
                field("requireResidentKey", &T::require_resident_key),
                field("userVerification", &T::user_verification))
      .omitting_absent();
}();

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::AuthenticationExtensionsClientInputs> = [] {
  using T = tarnix_webauthn::AuthenticationExtensionsClientInputs;
  return record("AuthenticationExtensionsClientInputs", field("appid", &T::appid),
                field("txAuthSimple", &T::tx_auth_simple),
                field("txAuthGeneric", &T::tx_auth_generic), field("authnSel", &T::authn_sel),
                field("exts", &T::exts), field("uvi", &T::uvi), field("loc", &T::loc),
                field("uvm", &T::uvm), field("credProtect", &T::cred_protect),
                field("credBlob", &T::cred_blob), field("largeBlobKey", &T::large_blob_key),
                field("minPinLength", &T::min_pin_length), field("hmacSecret", &T::hmac_secret),
                field("appidExclude", &T::appid_exclude), field("credProps", &T::cred_props),
                field("largeBlob", &T::large_blob), field("payment", &T::payment))
      .omitting_absent();
}();

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::PublicKeyCredentialCreationOptions> = [] {
  using T = tarnix_webauthn::PublicKeyCredentialCreationOptions;
  return record("PublicKeyCredentialCreationOptions", field("rp", &T::rp), field("user", &T::user),
                field<json::Base64Url>("challenge", &T::challenge),
                field("pubKeyCredParams", &T::pub_key_cred_params), field("timeout", &T::timeout),
                field("excludeCredentials", &T::exclude_credentials),
                field("authenticatorSelection", &T::authenticator_selection),
                field("attestation", &T::attestation), field("extensions", &T::extensions))
      .omitting_absent();
}();

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::PublicKeyCredentialRequestOptions> = [] {
  using T = tarnix_webauthn::PublicKeyCredentialRequestOptions;
  return record("PublicKeyCredentialRequestOptions",
                field<json::Base64Url>("challenge", &T::challenge), field("timeout", &T::timeout),
                field("rpId", &T::rp_id), field("allowCredentials", &T::allow_credentials),
                field("userVerification", &T::user_verification),
                field("extensions", &T::extensions))
      .omitting_absent();
}();

namespace tarnix_webauthn {

Fallible<PublicKeyCredentialCreationOptions> read_creation_options(const Json& value) {
  return json::from_value<PublicKeyCredentialCreationOptions>(value);
}

Fallible<PublicKeyCredentialCreationOptions> read_creation_options(ByteView text) {
  return json::read<PublicKeyCredentialCreationOptions>(text);
}

Fallible<PublicKeyCredentialRequestOptions> read_request_options(const Json& value) {
  return json::from_value<PublicKeyCredentialRequestOptions>(value);
}

Fallible<PublicKeyCredentialRequestOptions> read_request_options(ByteView text) {
  return json::read<PublicKeyCredentialRequestOptions>(text);
}

Fallible<SecretBytes> write_creation_options(const PublicKeyCredentialCreationOptions& options) {
  return json::write(options);
}

Fallible<SecretBytes> write_request_options(const PublicKeyCredentialRequestOptions& options) {
  return json::write(options);
}

}  // namespace tarnix_webauthn
