// Small operations on the texts of configurations and log lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qmt/json.h>

namespace qmt {

// The text without Unicode white space, line breaks included, at either end.
std::string_view trimmed(std::string_view text);

// A JSON string's trimmed text, which may be empty; nothing for any other value.
std::optional<std::string> QMTTrimmedStringOrNil(const Json& value);

// The text without its trailing slashes.
std::string QMTNormalizeUrl(std::string_view url);

// Whether the text is free of blanks and control characters, as a URL must be.
bool hasOnlyUrlCharacters(std::string_view text);

// Whether the text is a hyphenated UUID, in either case.
bool isUuidText(std::string_view text);

// A hyphenated UUID in upper case; nothing for any other text.
std::optional<std::string> upperCaseUuid(const std::optional<std::string>& text);

// Whether the text is there and not empty.
inline bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }

// The text with every occurrence of `from`, which is not empty, replaced.
std::string replaced(std::string_view text, std::string_view from, std::string_view to);

// The pieces between the "\n"s, empty ones included.
std::vector<std::string_view> splitLines(std::string_view text);

// The number of characters in a UTF-8 text.
std::size_t characterCount(std::string_view text);

// The first `count` characters, or all of a shorter text.
std::string_view firstCharacters(std::string_view text, std::size_t count);

}  // namespace qmt
