// UTF-8 texts.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/fallible.h"

namespace qmt {

// Succeeds for well-formed UTF-8; the error says where the first bad sequence lies.
Fallible<> check_utf8(std::string_view text);

// The text with every bad sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// What `rewrite` makes of each of the first `limit` characters of `text`, where each bad sequence
// counts as one character and becomes U+FFFD; `text` is left holding the rest.
std::string rewrite_characters(
    std::string_view& text,
    const std::function<std::string(char32_t code_point, std::string_view character)>& rewrite,
    std::size_t limit = std::string_view::npos);

// The text in double quotes, safe to show on one line: quotes and backslashes get a backslash;
// tab, CR, LF and NUL become \t, \r, \n and \0; other unprintable characters and combining marks
// become \u{hex}; bad sequences become U+FFFD.
std::string debug_quoted(std::string_view text);

// At most `limit` characters of a text from the outside, for an error or a log line: unprintable
// characters are escaped as by debug_quoted, and a cut is marked with how many bytes it left out.
inline constexpr std::size_t kExcerptLimit = 200;
std::string excerpt(std::string_view text, std::size_t limit = kExcerptLimit);

// Only the letters A to Z change, whatever the locale.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace qmt
