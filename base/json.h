// JSON values that come from or go to the outside. Nothing here throws over a value's shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/json.h>

#include "base/fallible.h"

namespace qmt::json {

// Copying, comparing and writing a value recurse, so no deeper value is ever built from text.
inline constexpr std::size_t kMaxDepth = 128;

// Reads exactly one value. A member named twice keeps its first place and its last value.
Fallible<Json> parse(std::string_view text);

// Compact text, for a value made by a host: refuses what JSON cannot hold (bad UTF-8, binary
// values, numbers that are not finite) and what `parse` would not read back.
Fallible<std::string> serialize(const Json& value);

// Compact text, for a value of our own or from `parse`: bad UTF-8 becomes U+FFFD.
std::string dump(const Json& value);

// The member of an object; JSON null when it is missing or `value` is no object, so calls nest.
const Json& member(const Json& value, std::string_view name);

// The member when it is there and of that kind.
const Json* object_member(const Json& value, std::string_view name);
const Json* array_member(const Json& value, std::string_view name);
std::optional<std::string> text_member(const Json& value, std::string_view name);
std::optional<bool> bool_member(const Json& value, std::string_view name);

}  // namespace qmt::json
