#include "tarnix-webauthn/webauthn_structs/credential.h"

#include "base/json_codec.h"

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::AuthenticatorAttestationResponse> = [] {
  using T = tarnix_webauthn::AuthenticatorAttestationResponse;
  return record("AuthenticatorAttestationResponse",
                field<json::Base64Url>("clientDataJSON", &T::client_data_json),
                field<json::Base64Url>("attestationObject", &T::attestation_object));
}();

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::AuthenticatorAssertionResponse> = [] {
  using T = tarnix_webauthn::AuthenticatorAssertionResponse;
  return record("AuthenticatorAssertionResponse",
                field<json::Base64Url>("clientDataJSON", &T::client_data_json),
                field<json::Base64Url>("authenticatorData", &T::authenticator_data),
                field<json::Base64Url>("signature", &T::signature),
                field("userHandle", &T::user_handle))
      .omitting_absent();
}();

template <>
struct qmt::json::Codec<tarnix_webauthn::AuthenticatorResponse> {
  using Response = tarnix_webauthn::AuthenticatorResponse;
  using Attestation = tarnix_webauthn::AuthenticatorAttestationResponse;
  using Assertion = tarnix_webauthn::AuthenticatorAssertionResponse;

  static Fallible<Response> read(Reader& reader) {
    const Json value = QMT_TRY(reader.value());
    if (auto attestation = from_value<Attestation>(value)) return std::move(*attestation);
    if (auto assertion = from_value<Assertion>(value)) return std::move(*assertion);
    return reader.error("data did not match any variant of untagged enum AuthenticatorResponse");
  }

  static void write(Writer& writer, const Response& response) {
    std::visit([&]<class Form>(const Form& form) { Codec<Form>::write(writer, form); }, response);
  }
};

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::AuthenticationExtensionsClientOutputs> = [] {
  using T = tarnix_webauthn::AuthenticationExtensionsClientOutputs;
  return record("AuthenticationExtensionsClientOutputs", field("exampleOutput", &T::example_output))
      .omitting_absent();
}();

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::PublicKeyCredential> = [] {
  using T = tarnix_webauthn::PublicKeyCredential;
  return record("PublicKeyCredential", field("id", &T::id),
                field<json::Base64Url>("rawId", &T::raw_id), field("response", &T::response),
                field("type", &T::type),
                field("clientExtensionResults", &T::client_extension_results))
      .omitting_absent();
}();

namespace tarnix_webauthn {

Fallible<Json> PublicKeyCredential::serialize() const { return json::to_value(*this); }

Fallible<PublicKeyCredential> read_public_key_credential(const Json& value) {
  return json::from_value<PublicKeyCredential>(value);
}

}  // namespace tarnix_webauthn
