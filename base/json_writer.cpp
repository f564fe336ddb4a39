/*
 * Appends JSON text to one buffer as values arrive. Scalars, opening quotes and opening brackets
 * go through `literal`, which puts a comma in front when a value has just ended; `key`, `open` and
 * `close` set that flag for what follows. Callers must pair each begin with its end and give a key
 * before each member. A refusal does not stop the writing, so only `finish` tells whether the text
 * can be used.
 */
#include "base/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/bytes.h"
#include "base/json.h"
#include "base/text.h"

namespace qmt::json {
namespace {

bool needs_escape(char character) {
  // Where char is signed, bytes from 0x80 up are negative; without the cast they would count as
  // control characters and break UTF-8 sequences.
  return static_cast<std::uint8_t>(character) < 0x20 || character == '"' || character == '\\';
}

std::string escape_of(char character) {
  // The two strings run in parallel: a newline is at place 4 in the first, and place 4 in the
  // second is `n`.
  constexpr std::string_view kEscaped = "\"\\\b\f\n\r\t";
  constexpr std::string_view kLetters = "\"\\bfnrt";
  const std::size_t place = kEscaped.find(character);
  if (place != std::string_view::npos) return {'\\', kLetters[place]};
  return fmt::format("\\u{:04x}", static_cast<std::uint8_t>(character));
}

// RFC 8785, section 3.2.2.3: the fewest digits that read back as the same number, and an exponent
// only outside the range from 1e-6 up to 1e21. nlohmann's text is not always the shortest.
std::string canonical_text(double number) {
  // Needs a finite number, which `value` checks. Negative zero is not below zero, so it is written
  // as "0".
  if (number < 0) return "-" + canonical_text(-number);
  if (number == 0) return "0";

  std::array<char, 32> buffer{};
  std::to_chars(buffer.begin(), buffer.end(), number, std::chars_format::scientific);
  // The shortest form is well under 32 characters, so a zero byte from the initialisation ends the
  // string.
  const std::string_view scientific = buffer.data();
  std::string digits(scientific.substr(0, scientific.find('e')));
  const int exponent = std::stoi(std::string(scientific.substr(digits.size() + 1)));
  if (exponent < -6 || exponent > 20) return fmt::format("{}e{:+}", digits, exponent);

  std::erase(digits, '.');
  // 0.00025 arrives as 2.5e-04: three zeros, then "25".
  if (exponent < 0) return "0." + std::string(-exponent - 1, '0') + digits;
  // 12.5 has digits "125" and exponent 1, so the point goes in after 2 digits; 1500 has "15" and
  // exponent 3, so it is filled up to 4 digits.
  const std::size_t whole = exponent + 1;
  if (digits.size() > whole) return digits.insert(whole, ".");
  return digits.append(whole - digits.size(), '0');
}

}  // namespace

void Writer::literal(std::string_view text) {
  if (needs_comma_) text_.push_back(',');
  for (const char character : text) text_.push_back(character);
  needs_comma_ = true;
}

void Writer::string(std::string_view text) {
  if (auto valid = check_utf8(text); !valid) refuse(std::move(valid).error());
  literal("\"");
  while (!text.empty()) {
    const std::size_t plain = std::ranges::find_if(text, needs_escape) - text.begin();
    append(text_, text.substr(0, plain));
    if (plain == text.size()) break;
    append(text_, escape_of(text[plain]));
    text.remove_prefix(plain + 1);
  }
  text_.push_back('"');
}

void Writer::key(std::string_view name) {
  string(name);
  text_.push_back(':');
  needs_comma_ = false;
}

void Writer::open(char bracket) {
  literal({&bracket, 1});
  needs_comma_ = false;
  ++depth_;
}

void Writer::close(char bracket) {
  // Bypasses `literal`, which would put a comma behind the last element.
  text_.push_back(bracket);
  needs_comma_ = true;
  --depth_;
}

void Writer::value(const Json& value) {
  if (value.is_structured()) {
    container(value);
  } else if (value.is_string()) {
    string(value.get_ref<const std::string&>());
  } else if (value.is_number_unsigned()) {
    integer(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    integer(value.get<std::int64_t>());
  } else if (value.is_number_float() && std::isfinite(value.get<double>())) {
    literal(canonical_text(value.get<double>()));
  } else if (value.is_boolean()) {
    boolean(value.get<bool>());
  } else if (value.is_null()) {
    null();
  } else {
    refuse("value has no JSON form");
  }
}

void Writer::container(const Json& value) {
  // `depth_` also counts the containers that callers opened themselves.
  if (depth_ >= kMaxDepth) return refuse("recursion limit exceeded");
  const bool is_object = value.is_object();
  open(is_object ? '{' : '[');
  for (auto each = value.begin(); each != value.end(); ++each) {
    if (is_object) key(each.key());
    this->value(*each);
  }
  close(is_object ? '}' : ']');
}

void Writer::refuse(std::string reason) {
  if (!refusal_) refusal_ = std::move(reason);
}

Fallible<SecretBytes> Writer::finish() && {
  if (refusal_) return std::unexpected(std::move(*refusal_));
  return std::move(text_);
}

}  // namespace qmt::json
