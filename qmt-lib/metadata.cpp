/*
 * Stores members in a free-form JSON value and converts that value to and from a bare JSON object.
 * set first makes sure that there is an object to write into, while write has to cope with
 * whatever a caller has put in value.
 */
#include "qmt-lib/metadata.h"

#include <utility>

namespace qmt_lib {

std::optional<Json> Metadata::set(const std::optional<std::string>& name_space,
                                  const std::string& key, Json member) {
  if (!value || !value->is_object()) value = Json::object();
  if (name_space && !json::object_member(*value, *name_space)) {
    // The other top-level members go too: {"a": 1} with name_space "n" becomes {"n": {}}.
    value = Json::object({{*name_space, Json::object()}});
  }
  Json& target = name_space ? (*value)[*name_space] : *value;
  // Asked first, because target[key] inserts a null for a missing key; afterwards an old null and
  // no member would look alike.
  const bool replaces = target.contains(key);
  Json previous = std::exchange(target[key], std::move(member));
  if (!replaces) return std::nullopt;
  // A replaced null comes back as a value that holds null, not as nullopt.
  return std::optional<Json>(std::in_place, std::move(previous));
}

}  // namespace qmt_lib

namespace qmt::json {
namespace {

// write has dealt with null and objects before it asks, and an array falls through to the last
// answer.
std::string_view kind_of(const Json& value) {
  if (value.is_boolean()) return "a boolean";
  if (value.is_number_integer()) return "an integer";
  if (value.is_number_float()) return "a float";
  return value.is_string() ? "a string" : "a sequence";
}

}  // namespace

Fallible<qmt_lib::Metadata> Codec<qmt_lib::Metadata>::read(Reader& reader) {
  qmt_lib::Metadata metadata;
  metadata.value.emplace(QMT_TRY(reader.object("struct Metadata")));
  return metadata;
}

void Codec<qmt_lib::Metadata>::write(Writer& writer, const qmt_lib::Metadata& metadata) {
  const std::optional<Json>& value = metadata.value;
  if (!value || value->is_null()) return writer.value(Json::object());
  if (value->is_object()) return writer.value(*value);
  writer.refuse(fmt::format("can only flatten structs and maps (got {})", kind_of(*value)));
}

}  // namespace qmt::json
