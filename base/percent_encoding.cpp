#include "base/percent_encoding.h"

#include <fmt/format.h>

#include "base/bytes.h"

namespace qmt::percent {

std::string encode(std::string_view text, std::string_view reserved) {
  std::string encoded;
  for (const char character : text) {
    const auto byte = static_cast<std::uint8_t>(character);
    if (byte < 0x20 || byte > 0x7e || reserved.contains(character)) {
      encoded += fmt::format("%{:02X}", byte);
    } else {
      encoded += character;
    }
  }
  return encoded;
}

std::string decode(std::string_view text) {
  std::string decoded;
  while (!text.empty()) {
    const bool may_be_escape = text.size() >= 3 && text.front() == '%';
    const auto escaped = may_be_escape ? from_hex(text.substr(1, 2)) : std::nullopt;
    decoded += escaped ? static_cast<char>(escaped->front()) : text.front();
    text.remove_prefix(escaped ? 3 : 1);
  }
  return decoded;
}

}  // namespace qmt::percent
