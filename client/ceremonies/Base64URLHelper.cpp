/*
 * Converts between JSON option values and bytes, leaving the coding itself to base64's URL
 * functions.
 */
#include "client/ceremonies/Base64URLHelper.h"

#include <algorithm>

#include "base/base64.h"

namespace qmt {

std::optional<Bytes> Base64URLHelper::decodeBase64URLString(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string text = value.get<std::string>();
  // Folds the standard alphabet into the URL-safe one: "a+b/" becomes "a-b_".
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  auto bytes = base64::decode_url(text);
  if (!bytes || bytes->empty()) return std::nullopt;
  return *std::move(bytes);
}

std::string Base64URLHelper::encodeDataToBase64URLString(ByteView data) {
  return base64::encode_url(data);
}

}  // namespace qmt
