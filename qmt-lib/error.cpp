/*
 * Turns an Error into text and finds the exception behind it. debug_text makes a string of each
 * stored value with ValueText, then lay_out joins the strings with the names that kShapes holds
 * for the kind. An ExternalError passes through lay_out a second time, as a value within the outer
 * text. Both the table and source() depend on the order of Error::Kind.
 */
#include "qmt-lib/error.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "qmt-lib/crypto_types.h"
#include "qmt-lib/encoding.h"

namespace qmt_lib {
namespace {

// A kind that names no field shows its value, if it has one, in parentheses.
struct Shape {
  std::string_view name;
  // Filled from the front; an empty first name means that the kind names no field.
  std::array<std::string_view, 2> field_names;
};

constexpr auto kShapes = std::to_array<Shape>({
    {"InvalidAESMode", {"mode"}},
    {"NullValue", {"field"}},
    {"CannotConvertToVector", {"e"}},
    {"ParseConsumerIdError"},
    {"UnsupportedRSAModulusAlgorithm", {"alg"}},
    {"InvalidSliceSize"},
    {"InvalidKeyShareUuid"},
    {"InvalidSimpleStringLength"},
    {"InvalidHexSequence"},
    {"UnsupportedAlgorithmId", {"alg"}},
    {"UnsupportedMPCId", {"id"}},
    {"UnsupportedRSAModulusLength", {"len"}},
    {"InvalidRsaEncodingType", {"type_"}},
    {"InvalidSsaEncoding"},
    {"InvalidPssEncoding"},
    {"UnsupportedRsaEncodingType", {"message", "type_"}},
    {"EnclaveSignatureError", {"message"}},
    {"InvalidTimeout"},
    {"BadRequest"},
    {"InvalidHeader"},
    {"InvalidBody"},
    {"InvalidResponse"},
    {"RequestTimeout"},
    {"NotFound"},
    {"NoWindow"},
    {"SidError"},
    {"InvalidSignHashingAlgorithm", {"alg"}},
    {"HttpHeaderNameError", {"message"}},
    {"HttpHeaderValueError", {"message"}},
    {"CStringConversionError"},
    {"General"},
    {"EnrollmentStateMismatch"},
    {"Ecdsa"},
    {"Spki"},
    {"FromHexError"},
    {"Utf8"},
    {"Uuid"},
    {"UrlParseError"},
});
// Catches a missing or extra row, but not two rows in the wrong order, which would print one kind
// under another's name.
static_assert(kShapes.size() == Error::kKindCount);

// Indents the first line and each later one, so that a nested multi-line value moves to the right
// as a whole.
std::string indented(std::string_view lines) {
  std::string text = "    ";
  for (const char character : lines) {
    text += character;
    if (character == '\n') text += "    ";
  }
  return text;
}

std::string lay_out(const Shape& shape, const std::vector<std::string>& values,
                    Error::Layout layout) {
  if (values.empty()) return std::string(shape.name);

  const bool named = !shape.field_names[0].empty();
  const bool compact = layout == Error::Layout::Compact;
  std::string body;
  // An Error holds at most two values, so i stays within field_names.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto entry = named ? fmt::format("{}: {}", shape.field_names[i], values[i]) : values[i];
    // MultiLine ends every entry with a comma and a line break, the last included; Compact puts a
    // comma only between entries.
    body += compact ? (i > 0 ? ", " : "") + entry : indented(entry) + ",\n";
  }
  if (!named) return fmt::format("{}({}{})", shape.name, compact ? "" : "\n", body);
  return compact ? fmt::format("{} {{ {} }}", shape.name, body)
                 : fmt::format("{} {{\n{}}}", shape.name, body);
}

// std::visit picks the overload by the type held, so a new alternative in Error::Value needs one
// here. The layout is kept for the nested ExternalError.
struct ValueText {
  Error::Layout layout;

  std::string operator()(const std::string& text) const { return debug_quoted(text); }
  std::string operator()(std::uint32_t number) const { return std::to_string(number); }
  std::string operator()(MpcAlgorithmId id) const { return std::string(name_of(id)); }
  std::string operator()(RsaEncoding scheme) const { return std::string(name_of(scheme)); }
  std::string operator()(const ExternalError& error) const {
    return lay_out({"ExternalError", {"message", "source"}},
                   {debug_quoted(error.message), error.source ? error.source->what() : "None"},
                   layout);
  }
};

}  // namespace

std::string Error::debug_text(Layout layout) const {
  std::vector<std::string> texts;
  for (const Value& value : values_) texts.push_back(std::visit(ValueText{layout}, value));
  return lay_out(kShapes[std::to_underlying(kind_)], texts, layout);
}

const std::exception* Error::source() const {
  // Ecdsa and Spki come before FromHexError, so their cause shows in debug_text but is not
  // returned here. A kind added after FromHexError would pass this test.
  if (kind_ < Kind::FromHexError || values_.empty()) return nullptr;
  const auto* external = std::get_if<ExternalError>(&values_.front());
  return external ? external->source.get() : nullptr;
}

}  // namespace qmt_lib
