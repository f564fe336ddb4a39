#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/bytes.h>
#include <qmt/json.h>

#include "base/fallible.h"

namespace qmt::json {

// Writes compact JSON into wiped memory and places the commas. What JSON cannot hold is not an
// error at once: the first refusal is remembered, and `finish` gives it instead of the text.
class Writer {
 public:
  void null() { literal("null"); }
  void boolean(bool value) { literal(value ? "true" : "false"); }
  void integer(std::integral auto value) { literal(fmt::format_int(value).c_str()); }
  // Escapes only quotes, backslashes and the characters below U+0020.
  void string(std::string_view text);
  // Floating-point numbers take the form of RFC 8785, in which 1.0 is "1", so that a peer that
  // parses the text and writes it again has the best chance of the same bytes.
  void value(const Json& value);

  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void begin_object() { open('{'); }
  void key(std::string_view name);
  void end_object() { close('}'); }

  void refuse(std::string reason);
  Fallible<SecretBytes> finish() &&;

 private:
  void literal(std::string_view text);
  void open(char bracket);
  void close(char bracket);
  void container(const Json& value);

  SecretBytes text_;
  std::size_t depth_ = 0;
  bool needs_comma_ = false;
  std::optional<std::string> refusal_;
};

}  // namespace qmt::json
