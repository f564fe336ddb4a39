/*
 * Trims, splits, replaces and counts UTF-8 text by looking at bytes, without decoding it.
 * Functions that return string_view, alone or in a vector, point into the caller's text, which
 * must outlive the result.
 */
#include "client/foundation/texts.h"

#include <algorithm>
#include <array>

#include "base/uuid.h"

namespace qmt {
namespace {

// Each entry is a character's whole UTF-8 sequence, so trimming never cuts through a character.
constexpr auto kWhiteSpace = std::to_array<std::string_view>(
    {" ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085", "\u00a0", "\u1680",
     "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
     "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"});

// UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character. Of the two
// bytes of "é", 0xc3 counts and 0xa9 does not.
bool beginsCharacter(char byte) { return (byte & 0xc0) != 0x80; }

}  // namespace

std::string_view trimmed(std::string_view text) {
  // Removing one kind of space can expose another that was already tried, so passes repeat until
  // one changes nothing. For "\t a", the first pass removes the tab, the second the space, and the
  // third ends the loop.
  for (std::size_t before = 0; before != text.size();) {
    before = text.size();
    for (const std::string_view space : kWhiteSpace) {
      while (text.starts_with(space)) text.remove_prefix(space.size());
      while (text.ends_with(space)) text.remove_suffix(space.size());
    }
  }
  return text;
}

std::optional<std::string> QMTTrimmedStringOrNil(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return std::string(trimmed(value.get_ref<const std::string&>()));
}

std::string QMTNormalizeUrl(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

bool hasOnlyUrlCharacters(std::string_view text) {
  // The byte is taken as unsigned because a signed char would make non-ASCII bytes negative and so
  // refuse them. As it stands they pass, and so does an empty text.
  return std::ranges::none_of(text, [](unsigned char byte) { return byte <= ' ' || byte == 0x7f; });
}

bool isUuidText(std::string_view text) { return Uuid::parse_hyphenated(text).has_value(); }

std::optional<std::string> upperCaseUuid(const std::optional<std::string>& text) {
  const auto uuid = Uuid::parse_hyphenated(text.value_or(""));
  return uuid ? std::optional(uuid->upper_text()) : std::nullopt;
}

// Inserted text is not searched again: replacing "aa" by "b" in "aaa" gives "ba". An empty `from`
// would be found at 0 forever, and the loop would not end.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from)) {
    result.append(text.substr(0, at)).append(to);
    text.remove_prefix(at + from.size());
  }
  return result.append(text);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  // What follows the last line feed is a piece too, so "a\n" gives "a" and an empty one. A
  // carriage return stays in its piece.
  lines.push_back(text);
  return lines;
}

std::size_t characterCount(std::string_view text) {
  return std::ranges::count_if(text, beginsCharacter);
}

std::string_view firstCharacters(std::string_view text, std::size_t count) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cut falls where the character after the last wanted one begins. For "éa" and a count of
    // 1, that is at byte 2, so both bytes of "é" are kept.
    if (beginsCharacter(text[i]) && count-- == 0) return text.substr(0, i);
  }
  return text;
}

}  // namespace qmt
