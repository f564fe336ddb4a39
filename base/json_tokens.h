// A JSON document as a flat list of tokens in wiped memory. The reader walks this list, so it
// sees repeated members, knows positions, and leaves no copy of a key or a share behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <qmt/bytes.h>
#include <qmt/json.h>

namespace qmt::json {

struct Token {
  struct Text {  // a string or a member's name, within Tokens::texts
    std::size_t offset;
    std::size_t size;
  };
  enum class Mark : std::uint8_t { kNull, kArray, kObject, kClose, kEnd };

  // An integer is held as std::int64_t only when it is negative.
  std::variant<Mark, bool, std::uint64_t, std::int64_t, double, Text> value;
  std::size_t position;  // how much of the text had been read; 0 for a document from a value
};

// The list always ends with Mark::kEnd. A malformed document is cut short there, with `fault`
// set, so that a reader meets whichever comes first: that fault or one of its own.
struct Tokens {
  Secret<Token> list;
  Secret<char> texts;
  std::string_view fault;
};

Tokens tokenize_text(std::string_view text);
Tokens tokenize_value(const Json& value);

}  // namespace qmt::json
