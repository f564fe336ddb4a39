#pragma once

#include <optional>
#include <string>

#include "base/json_codec.h"
#include "qmt-lib/prelude.h"

namespace qmt_lib {

// Free-form data that travels with a round, in either direction.
struct Metadata {
  std::optional<Json> value;  // an object, unless a caller has put something else here

  // Sets `key` at the top level, or within the member `name_space`, and returns what it replaced.
  // A key that is there keeps its place. When the value or that member is not an object, the
  // whole value starts afresh.
  std::optional<Json> set(const std::optional<std::string>& name_space, const std::string& key,
                          Json member);
};

}  // namespace qmt_lib

// The object itself, with no wrapper; no value and null are written as {}.
template <>
struct qmt::json::Codec<qmt_lib::Metadata> {
  static Fallible<qmt_lib::Metadata> read(Reader& reader);
  static void write(Writer& writer, const qmt_lib::Metadata& metadata);
};
