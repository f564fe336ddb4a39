#include "base/uuid.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/random.h"
#include "base/text.h"

namespace qmt {
namespace {

constexpr std::array<std::size_t, 5> kGroupSizes{8, 4, 4, 4, 12};
constexpr std::string_view kUrnPrefix = "urn:uuid:";

Fallible<Uuid> from_digits(std::string_view digits) {
  const auto bytes = from_hex(digits);
  Uuid uuid;
  if (!bytes || bytes->size() != uuid.bytes.size()) {
    return fail("invalid length: expected length 32 for simple format, found {}", digits.size());
  }
  std::ranges::copy(*bytes, uuid.bytes.begin());
  return uuid;
}

// `offset` is where the text begins in what the caller was given.
Fallible<> check_characters(std::string_view text, std::size_t offset) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-' || hex_digit(text[i])) continue;
    std::size_t end = i + 1;
    while (end < text.size() && (text[end] & 0xC0) == 0x80) ++end;  // the rest of the character
    return fail("invalid character: found `{}` at {}", lossy_utf8(text.substr(i, end - i)),
                offset + i + 1);
  }
  return {};
}

Fallible<Uuid> from_groups(std::string_view text, std::size_t offset) {
  QMT_TRY(check_characters(text, offset));
  const std::size_t groups = 1 + std::ranges::count(text, '-');
  if (groups != kGroupSizes.size()) {
    return fail("invalid group count: expected 5, found {}", groups);
  }

  std::string digits;
  for (std::size_t group = 0; group < groups; ++group) {
    const std::string_view found = text.substr(0, text.find('-'));
    if (found.size() != kGroupSizes[group]) {
      return fail("invalid group length in group {}: expected {}, found {}", group,
                  kGroupSizes[group], found.size());
    }
    digits += found;
    text.remove_prefix(std::min(found.size() + 1, text.size()));
  }
  return from_digits(digits);
}

}  // namespace

Uuid Uuid::random() { return version4(random_array<16>()); }

Uuid Uuid::version4(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  return {bytes};
}

Fallible<Uuid> Uuid::parse(std::string_view text) {
  if (!check_utf8(text)) return fail("failed to parse a UUID");
  if (text.starts_with('{') && text.ends_with('}')) {
    return from_groups(text.substr(1, text.size() - 2), 1);
  }
  if (text.starts_with(kUrnPrefix)) {
    return from_groups(text.substr(kUrnPrefix.size()), kUrnPrefix.size());
  }
  if (text.contains('-')) return parse_hyphenated(text);
  QMT_TRY(check_characters(text, 0));
  return from_digits(text);
}

Fallible<Uuid> Uuid::parse_hyphenated(std::string_view text) { return from_groups(text, 0); }

std::string Uuid::text() const {
  std::string digits = to_hex(bytes);
  for (const std::size_t place : {8, 13, 18, 23}) digits.insert(place, 1, '-');
  return digits;
}

std::string Uuid::upper_text() const { return ascii_upper(text()); }

}  // namespace qmt
