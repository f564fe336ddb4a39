#pragma once

#include <nlohmann/json.hpp>

namespace qmt {

// A JSON value whose objects keep their members in insertion order.
using Json = nlohmann::ordered_json;

}  // namespace qmt
