#include "tarnix-webauthn/webauthn_structs/client_data.h"

#include "base/json_codec.h"
#include "base/text.h"

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::TokenBinding> = [] {
  using T = tarnix_webauthn::TokenBinding;
  return record("TokenBinding", field("status", &T::status), field("id", &T::id)).omitting_absent();
}();

template <>
inline constexpr auto qmt::fields<tarnix_webauthn::CollectedClientData> = [] {
  using T = tarnix_webauthn::CollectedClientData;
  return record("CollectedClientData", field("type", &T::op_type),
                field<json::Base64Url>("challenge", &T::challenge), field("origin", &T::origin),
                field("crossOrigin", &T::cross_origin), field("tokenBinding", &T::token_binding))
      .omitting_absent();
}();

namespace tarnix_webauthn {
namespace {

template <class T>
std::string optional_text(const std::optional<T>& value, const auto& text_of_value) {
  return value ? fmt::format("Some({})", text_of_value(*value)) : "None";
}

std::string binding_text(const TokenBinding& binding) {
  return fmt::format("TokenBinding {{ status: {}, id: {} }}", debug_quoted(binding.status),
                     optional_text(binding.id, debug_quoted));
}

}  // namespace

Fallible<CollectedClientData> read_collected_client_data(ByteView json) {
  return json::read<CollectedClientData>(json);
}

Fallible<Bytes> CollectedClientData::to_json() const {
  return to_bytes(QMT_TRY(json::write(*this)));
}

std::string CollectedClientData::debug_text() const {
  return fmt::format(
      "CollectedClientData {{ op_type: {}, challenge: [{}], origin: {}, cross_origin: {}, "
      "token_binding: {} }}",
      debug_quoted(op_type), fmt::join(challenge, ", "), debug_quoted(origin),
      optional_text(cross_origin, std::identity()), optional_text(token_binding, binding_text));
}

}  // namespace tarnix_webauthn
