// Conversions between texts and byte strings.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/bytes.h>

namespace qmt {

// The same memory seen as the other type; valid as long as the argument is.
inline ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view text_of(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline Bytes to_bytes(ByteView bytes) { return {bytes.begin(), bytes.end()}; }
inline SecretBytes to_secret(ByteView bytes) { return {bytes.begin(), bytes.end()}; }

// Appends each part, a text or a contiguous byte string. No part may lie inside `target`. The
// parts are copied through plain pointers: through a span's iterators the copy into wiped memory
// takes several times the instructions.
template <class Target, class... Parts>
void append(Target& target, const Parts&... parts) {
  const auto append_one = [&]<class Part>(const Part& part) {
    if constexpr (std::is_convertible_v<const Part&, std::string_view>) {
      const ByteView bytes = bytes_of(part);
      target.insert(target.end(), bytes.data(), bytes.data() + bytes.size());
    } else {
      target.insert(target.end(), std::data(part), std::data(part) + std::size(part));
    }
  };
  (append_one(parts), ...);
}

// The parts joined: concat(a, b), or concat<SecretBytes>(a, b).
template <class Target = Bytes, class... Parts>
Target concat(const Parts&... parts) {
  Target joined;
  append(joined, parts...);
  return joined;
}

// Takes time that depends on the lengths alone.
bool constant_time_equal(ByteView a, ByteView b);

// Lower-case digits, two a byte.
std::string to_hex(ByteView bytes);
// Digits of either case; nothing for an odd count or any other character.
std::optional<Bytes> from_hex(std::string_view digits);
// The value of one hex digit.
std::optional<std::uint8_t> hex_digit(char digit);

}  // namespace qmt
