/*
 * Renders values as text for log lines and error messages, replacing secrets by their lengths and
 * escaping outside text. The JSON and key-list forms of shown end in quotedText, the one place
 * that escapes and cuts. Lengths are counted in UTF-8 characters, not bytes. A storage failure's
 * status also draws on the device's account of what went wrong.
 */
#include "client/foundation/logValues.h"

#include <qmt/platform/Platform.h>

#include "base/json.h"
#include "base/text.h"
#include "client/foundation/Logger.h"

namespace qmt {

// The compact form serves only as a test: a value that cannot be serialized ends here with
// nullopt, before dump(2) is tried.
std::optional<std::string> toJSONString(const Json& value) {
  if (const auto compact = json::serialize(value); !compact) {
    logger.warn("toJSON error: {}", compact.error());
    return std::nullopt;
  }
  return value.dump(2);
}

// A string counts without its JSON quotes: "abc" gives 3, while the array [1,2] gives 5.
std::size_t lengthOfText(const Json& value) {
  return characterCount(value.is_string() ? value.get_ref<const std::string&>()
                                          : json::dump(value));
}

Json withoutCredentials(const Json& headers) {
  Json safe = headers;
  for (auto& [name, value] : safe.items()) {
    // Header names are case-insensitive, so "AUTHORIZATION" must match too. The copy is changed,
    // never the caller's object.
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

}  // namespace

std::string quotedText(std::string_view outside) {
  std::string_view rest = outside;
  std::string quoted = rewrite_characters(
      rest,
      [](char32_t c, std::string_view character) -> std::string {
        if (c == '\n') return "\\n";
        if (c == '\r') return "\\r";
        if (c == '\t') return "\\t";
        if (escapedInLogs(c)) return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        return std::string(character);
      },
      kQuotedCharacters);
  if (!rest.empty()) {
    // Bad sequences are repaired before counting, because characterCount passes over stray
    // continuation bytes. A text of 600 plain characters ends in "… (88 more characters)".
    quoted += fmt::format("… ({} more characters)", characterCount(lossy_utf8(rest)));
  }
  return quoted;
}

std::string shown(const Json& value) {
  return quotedText(value.is_string() ? value.get_ref<const std::string&>() : json::dump(value));
}

// Unlike lengthOfText, this counts the JSON quotes and indentation: the string "abc" gives 5.
std::string shown(const LengthOf& length) {
  const auto text = toJSONString(length.value);
  return text ? fmt::to_string(characterCount(*text)) : "<failed to serialize>";
}

// Names can come from outside too, so the array is shown as a Json value, with the same escaping
// and limit.
std::string shown(const KeysOf& keys) {
  Json names = Json::array();
  for (const auto& member : keys.value.items()) names.push_back(member.key());
  return shown(names);
}

std::string shown(platform::Status status) {
  if (status != platform::Status::kStorageFailure) return std::to_string(format_as(status));
  // The reason is fetched separately from the status, so it has to be asked for on the thread
  // where the storage failed.
  return shown(status, platform::device()->lastStorageFailure());
}

std::string shown(platform::Status status, const platform::StorageFailure& failure) {
  const int number = format_as(status);
  if (status != platform::Status::kStorageFailure || failure.reason.empty()) {
    return std::to_string(number);
  }
  // Nothing short of starting over opens the file again, and the reset only moves it aside.
  constexpr std::string_view kWayOut =
      "; resetEnclave() moves the file aside and starts the device's storage afresh, with no "
      "user enrolled";
  // A lock passes, unless its holder has stopped; then only that holder's end helps.
  constexpr std::string_view kHeld = "; another process holds it: try again";
  // If both flags are set, unreadable decides, since trying again would not open the file.
  return fmt::format("{} ({}{})", number, quotedText(failure.reason),
                     failure.unreadable ? kWayOut : (failure.held ? kHeld : ""));
}

}  // namespace qmt
