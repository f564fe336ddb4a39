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

std::size_t lengthOfText(const Json& value) {
  return characterCount(value.is_string() ? value.get_ref<const std::string&>()
                                          : json::dump(value));
}

Json withoutCredentials(const Json& headers) {
  Json safe = headers;
  for (auto& [name, value] : safe.items()) {
    if (ascii_lower(name) == "authorization") value = lengthOfText(value);
  }
  return safe;
}

Json withValueLengths(const Json& headers) {
  Json safe = headers;
  for (auto& [name, value] : safe.items()) value = lengthOfText(value);
  return safe;
}

namespace {

// Whether a character could end a line, forge one, or change how a line reads.
bool escapedInLogs(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
         (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The code point that starts a well-formed UTF-8 character.
char32_t codePointOf(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character.front());
  if (lead < 0x80) return lead;
  char32_t c = lead & (0x7f >> character.size());
  for (const char next : character.substr(1))
    c = c << 6 | (static_cast<unsigned char>(next) & 0x3f);
  return c;
}

}  // namespace

std::string quotedText(std::string_view outside) {
  const std::string whole = lossy_utf8(outside);
  const std::string_view kept = firstCharacters(whole, kQuotedCharacters);
  std::string quoted;
  quoted.reserve(kept.size());
  for (std::size_t start = 0; start < kept.size();) {
    std::size_t end = start + 1;
    while (end < kept.size() && (static_cast<unsigned char>(kept[end]) & 0xc0) == 0x80) ++end;
    const std::string_view character = kept.substr(start, end - start);
    const char32_t c = codePointOf(character);
    if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (escapedInLogs(c)) {
      quoted += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      quoted += character;
    }
    start = end;
  }
  if (kept.size() < whole.size()) {
    quoted += fmt::format("… ({} more characters)", characterCount(whole.substr(kept.size())));
  }
  return quoted;
}

std::string shown(const Json& value) {
  return quotedText(value.is_string() ? value.get_ref<const std::string&>() : json::dump(value));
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
