// Lenient readings of JSON values, for settings and replies that spell one thing in several ways.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/json.h>

#include "base/fallible.h"

namespace qmt {

// A number cut to an integer, a boolean as 0 or 1, or the integer that a text begins with (0 if it
// begins with none). What is out of range becomes the nearest value in range. Nothing for null,
// arrays and objects.
std::optional<std::int64_t> integerValue(const Json& value);

// A boolean, a number other than zero, or a text that begins with Y or T in either case or with an
// integer other than zero. Nothing for null, arrays and objects.
std::optional<bool> boolValue(const Json& value);

// A text as it is, a number in decimal, or a boolean as "0" or "1". Nothing for null, arrays and
// objects.
std::optional<std::string> stringValue(const Json& value);

// An object or an array; a text that holds a lone scalar is refused.
Fallible<Json> parseDocument(std::string_view text);

// The value if it is an object, and otherwise an empty one.
Json objectOrEmpty(const Json& value);

}  // namespace qmt
