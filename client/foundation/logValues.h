// How values appear in log lines and error details.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <qmt/QMTError.h>
#include <qmt/json.h>
#include <qmt/platform/Device.h>
#include <qmt/platform/Result.h>

#include "base/uuid.h"
#include "client/foundation/texts.h"

namespace qmt {

// Stands for a value that must not be logged: shows the length of its indented JSON text, or
// "<failed to serialize>". The text is made only if the line is written.
struct LengthOf {
  const Json& value;
};

// Stands for an object whose values must not be logged: shows the list of its members' names.
struct KeysOf {
  const Json& value;
};

// Indented JSON text; nothing, after a warning, for a value that JSON cannot hold.
std::optional<std::string> toJSONString(const Json& value);

// The number of characters of a JSON string's text, or of any other value's compact form.
std::size_t lengthOfText(const Json& value);

// An object of header fields, with the length of an "Authorization" value in place of the value.
Json withoutCredentials(const Json& headers);
// The same with the length of every value: the host's own header fields may hold gateway keys and
// cookies.
Json withValueLengths(const Json& headers);

// The most characters of outside text that a log line or an error message quotes.
inline constexpr std::size_t kQuotedCharacters = 512;

// Text that came from outside the device (a service's reply, or a stored value that one wrote) as
// it may stand in a log line or an error message: control characters, line and paragraph
// separators and the marks that reorder a line are escaped (a line feed as \n, an escape as
// \u{1b}), a bad UTF-8 sequence becomes U+FFFD, and past kQuotedCharacters characters a marker
// says how many more there were. Honest texts of printable characters stand as they are.
std::string quotedText(std::string_view outside);

inline std::string_view yesOrNo(bool flag) { return flag ? "YES" : "NO"; }
inline std::string_view presentOrNil(bool present) { return present ? "present" : "nil"; }
inline std::string_view presentOrAbsent(bool present) { return present ? "present" : "absent"; }

// What a format string receives for an argument: an error's description, a UUID in upper case, a
// JSON string's text, any other JSON value in compact form (both through quotedText, since JSON
// values mostly come from services), and "(null)" for an absent value.
template <class T>
const T& shown(const T& value) {
  // NOLINTNEXTLINE(bugprone-return-const-ref-from-parameter): used up within the statement
  return value;
}
inline std::string shown(const QMTError& error) { return error.description(); }
inline std::string shown(const Uuid& id) { return id.upper_text(); }
std::string shown(const Json& value);
std::string shown(const LengthOf& length);
std::string shown(const KeysOf& keys);
// Its number; for a failure of the device's storage, also the reason that the device gives for
// its latest one, and the way out when the storage's file cannot be read at all.
std::string shown(platform::Status status);
// The same with the reason that the device gave on the thread where the storage failed, for a
// status that has come from another thread.
std::string shown(platform::Status status, const platform::StorageFailure& failure);
template <class T>
std::string shown(const std::optional<T>& value) {
  return value ? fmt::to_string(shown(*value)) : "(null)";
}

// A format string for arguments that go through `shown`.
template <class... Args>
using ShownFormat = fmt::format_string<decltype(shown(std::declval<const Args&>()))...>;

template <class... Args>
std::string formatShown(ShownFormat<Args...> format, const Args&... args) {
  return fmt::format(format, shown(args)...);
}

}  // namespace qmt
