// Taking ASCII text apart.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <vector>

namespace qmt {

// The stretches of `text` between any of the delimiters, empty ones included; never none.
inline std::vector<std::string_view> split(std::string_view text, std::string_view delimiters) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t end = text.find_first_of(delimiters);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// The number that `digits` spells; nothing for a sign, a prefix, no digits or too large a value.
template <std::unsigned_integral Number>
std::optional<Number> parse_unsigned(std::string_view digits, int base = 10) {
  Number number = 0;
  const char* const begin = digits.data();
  const char* const end = begin + digits.size();
  const auto [stop, error] = std::from_chars(begin, end, number, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

}  // namespace qmt
