#include "client/foundation/jsonValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/json.h"
#include "client/foundation/texts.h"

namespace qmt {
namespace {

using Limits = std::numeric_limits<std::int64_t>;

std::int64_t leadingInteger(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t number = 0;
  const auto outcome = std::from_chars(text.data(), text.data() + text.size(), number);
  if (outcome.ec != std::errc::result_out_of_range) return number;
  return text.starts_with('-') ? Limits::min() : Limits::max();
}

std::int64_t truncated(double number) {
  if (std::isnan(number)) return 0;
  if (number >= 0x1p63) return Limits::max();
  return static_cast<std::int64_t>(std::max(number, -0x1p63));
}

}  // namespace

std::optional<std::int64_t> integerValue(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    return std::min<std::uint64_t>(value.get<std::uint64_t>(), Limits::max());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return truncated(value.get<double>());
  if (const auto text = QMTTrimmedStringOrNil(value)) return leadingInteger(*text);
  return std::nullopt;
}

std::optional<bool> boolValue(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (const auto text = QMTTrimmedStringOrNil(value)) {
    return text->find_first_of("YyTt") == 0 || leadingInteger(*text) != 0;
  }
  return std::nullopt;
}

std::optional<std::string> stringValue(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number_float()) return fmt::to_string(value.get<double>());
  if (value.is_number()) return value.dump();
  return std::nullopt;
}

Fallible<Json> parseDocument(std::string_view text) {
  auto document = json::parse(text);
  if (document && !document->is_structured()) return fail("expected an object or an array");
  return document;
}

Json objectOrEmpty(const Json& value) { return value.is_object() ? value : Json::object(); }

}  // namespace qmt
