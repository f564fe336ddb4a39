#include "platforms/ffi/core/types.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <tuple>

#include "base/text.h"

namespace qmt::ffi {
namespace {

Fallible<std::optional<std::string>> optional_text(const char* text) {
  if (!text) return std::nullopt;
  QMT_TRY(check_utf8(text));
  return text;
}

std::optional<Bytes> optional_bytes(GenBuffer buffer) {
  const ByteView bytes = view_of(buffer);
  if (bytes.empty()) return std::nullopt;
  return to_bytes(bytes);
}

Uuid uuid_or_random(std::string_view text) {
  const auto uuid = Uuid::parse(text);
  return uuid ? *uuid : Uuid::random();
}

std::chrono::milliseconds saturated_milliseconds(std::uint64_t count) {
  constexpr std::uint64_t kLongest = std::chrono::milliseconds::max().count();
  return std::chrono::milliseconds(std::min(count, kLongest));
}

Fallible<SignHashingAlgorithm> to_hashing_algorithm(std::uint8_t code) {
  if (code == GEN_HASH_SHA2_256) return SignHashingAlgorithm::SHA2_256;
  if (code == GEN_HASH_SHA2_384) return SignHashingAlgorithm::SHA2_384;
  if (code == GEN_HASH_SHA2_512) return SignHashingAlgorithm::SHA2_512;
  return fail("Unsupported hashing algorithm: {}", code);
}

}  // namespace

Fallible<> check_buffers(std::initializer_list<GenBuffer> buffers, std::string_view complaint) {
  for (const GenBuffer& buffer : buffers) {
    if (!buffer.data && buffer.len > 0) return fail("{}", complaint);
  }
  return {};
}

Fallible<std::string> required_text(const char* text, std::string_view name) {
  if (!text) return fail("{} is null", name);
  return *QMT_TRY(optional_text(text));
}

Fallible<std::vector<std::string>> convert_dictionary_elements(const GenDictionaryElements& given) {
  std::vector<std::string> texts;
  if (!given.elements) return texts;
  for (const char* element : std::span(given.elements, given.num_elements)) {
    if (!element) return fail("null element in dictionary");
    texts.emplace_back(element);
  }
  return texts;
}

Fallible<HostArgs> to_host_args(const GenHostArgs& given) {
  const std::string host_url = QMT_TRY(required_text(given.host_url, "host_url"));
  HostArgs args{.host_url = QMT_TRY(Url::parse(host_url))};
  if (const auto host = QMT_TRY(optional_text(given.authentication_host))) {
    args.authentication_host = QMT_TRY(Url::parse(*host));
  }
  args.origin = QMT_TRY(optional_text(given.origin));
  args.trace_id = uuid_or_random(QMT_TRY(optional_text(given.trace_id)).value_or(""));
  for (const GenDictionaryElements& dictionary : {given.headers, given.metadata}) {
    std::ignore = QMT_TRY(convert_dictionary_elements(dictionary));
  }
  if (given.request_timeout_ms != 0) {
    args.request_timeout = saturated_milliseconds(given.request_timeout_ms);
  }
  if (given.retry_count != 0) args.retry_count = static_cast<std::uint8_t>(given.retry_count);
  return args;
}

Fallible<Credentials> to_credentials(const GenCredentialsInfo& given) {
  Credentials device;
  device.installation_id =
      uuid_or_random(QMT_TRY(required_text(given.installation_id, "installation_id")));
  device.description = QMT_TRY(optional_text(given.description)).value_or("");
  device.consumer_id =
      uuid_or_random(QMT_TRY(required_text(given.consumer_id, "consumer_id"))).text();
  device.application_id =
      uuid_or_random(QMT_TRY(required_text(given.application_id, "application_id")));
  device.environment = QMT_TRY(optional_text(given.environment));
  QMT_TRY(check_buffers({given.public_key}));
  device.public_key = optional_bytes(given.public_key);
  return device;
}

Fallible<SignType> to_sign_type(const GenSignType& given) {
  SignType type{.hashing_alg = QMT_TRY(to_hashing_algorithm(given.hashing_alg))};
  if (given.padding_scheme == GEN_PADDING_PKCS1_V15) {
    type.padding_scheme = RsaEncoding::RsaSsaPkcsV15;
  } else if (given.padding_scheme == GEN_PADDING_PSS) {
    type.padding_scheme = RsaEncoding::RsaSsaPss;
  }
  if (given.salt_len != 0) type.salt_len = given.salt_len;
  type.known_salt = optional_bytes(given.known_salt);
  return type;
}

}  // namespace qmt::ffi
