#include "client/foundation/logValues.h"

#include "base/json.h"
#include "base/text.h"
#include "client/foundation/Logger.h"

namespace qmt {

std::optional<std::string> toJSONString(const Json& value) {
  if (const auto compact = json::serialize(value); !compact) {
    logger.warn("toJSON error: {}", compact.error());
    return std::nullopt;
  }
  return value.dump(2);
}

Json withoutCredentials(const Json& headers) {
  Json safe = headers;
  for (auto& [name, value] : safe.items()) {
    if (ascii_lower(name) == "authorization") value = characterCount(shown(value));
  }
  return safe;
}

std::string shown(const Json& value) {
  return value.is_string() ? value.get<std::string>() : json::dump(value);
}

std::string shown(const LengthOf& length) {
  const auto text = toJSONString(length.value);
  return text ? fmt::to_string(characterCount(*text)) : "<failed to serialize>";
}

std::string shown(const KeysOf& keys) {
  Json names = Json::array();
  for (const auto& member : keys.value.items()) names.push_back(member.key());
  return shown(names);
}

}  // namespace qmt
