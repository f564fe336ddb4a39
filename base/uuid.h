#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/fallible.h"

namespace qmt {

// Any 16 bytes; all zero by default.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A new version-4 UUID.
  static Uuid random();
  // The given bytes with the version-4 and variant bits set.
  static Uuid version4(std::array<std::uint8_t, 16> bytes);

  // Takes 32 hex digits of either case: bare, hyphenated, or hyphenated in braces or behind
  // "urn:uuid:".
  static Fallible<Uuid> parse(std::string_view text);
  // Takes the hyphenated form alone.
  static Fallible<Uuid> parse_hyphenated(std::string_view text);

  // Hyphenated, in lower or in upper case.
  std::string text() const;
  std::string upper_text() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace qmt
