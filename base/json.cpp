/*
 * Converts JSON values from and to text, and looks up members without throwing over a value's
 * shape. The typed lookups all go through `member`, whose shared null is of none of the kinds they
 * ask for, so a missing member and one of another kind both come back as nothing.
 */
#include "base/json.h"

#include "base/json_codec.h"

namespace qmt::json {

Fallible<Json> parse(std::string_view text) { return read<Json>(bytes_of(text)); }

Fallible<std::string> serialize(const Json& value) {
  // The buffer is wiped on return, but the string made from it is ordinary memory.
  const SecretBytes text = QMT_TRY(write(value));
  return std::string(text_of(text));
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json& member(const Json& value, std::string_view name) {
  // Never destroyed: worker threads may still be reading replies while the process exits.
  static const Json* const kMissing = new Json();
  // On anything but an object, `find` gives `end()`, so no check of the kind is needed.
  const auto found = value.find(name);
  return found == value.end() ? *kMissing : *found;
}

// The pointer leads into `value` and must not outlive it.
const Json* object_member(const Json& value, std::string_view name) {
  const Json& found = member(value, name);
  return found.is_object() ? &found : nullptr;
}

const Json* array_member(const Json& value, std::string_view name) {
  const Json& found = member(value, name);
  return found.is_array() ? &found : nullptr;
}

std::optional<std::string> text_member(const Json& value, std::string_view name) {
  const Json& found = member(value, name);
  return found.is_string() ? std::optional(found.get<std::string>()) : std::nullopt;
}

std::optional<bool> bool_member(const Json& value, std::string_view name) {
  const Json& found = member(value, name);
  return found.is_boolean() ? std::optional(found.get<bool>()) : std::nullopt;
}

}  // namespace qmt::json
