#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/json_tokens.h"
#include "base/record.h"

namespace qmt::json {

// Reads one JSON document value by value, for the codecs of "base/json_codec.h". An error about a
// text ends with " at line L column C". After an error the reader is of no further use.
class Reader {
 public:
  // The text must outlive the reader.
  static Reader of_text(std::string_view text) { return {tokenize_text(text), text}; }
  static Reader of_value(const Json& value) { return {tokenize_value(value), std::nullopt}; }

  // From here on errors do not quote a string that stands where another kind of value should.
  void conceal_strings() { conceals_strings_ = true; }

  // `expected` is what the error calls the wanted value when one of another kind is there.
  // A string stays valid as long as the reader.
  Fallible<std::string_view> string(std::string_view expected = "a string");
  Fallible<bool> boolean();
  template <std::integral T>
  Fallible<T> integer();
  // Any value, whole.
  Fallible<Json> value();
  // An object, whole.
  Fallible<Json> object(std::string_view expected);
  // The position among `names` of a variant given as "Name" or as {"Name": null}.
  Fallible<std::size_t> variant(std::span<const std::string_view> names);
  Fallible<> record(RecordBuilder builder);

  // Moves past a null if one comes next.
  bool take_null() { return take(Token::Mark::kNull); }

  Fallible<> begin_array(std::string_view expected = "a sequence");
  // Moves past the end of the array or object if it comes next.
  bool take_close() { return take(Token::Mark::kClose); }
  // Ends an array that may hold no more than the `read` elements already taken.
  Fallible<> end_array(std::size_t read);

  // Requires that the document ends here.
  Fallible<> finish() const;

  // An error about the value just read.
  std::unexpected<std::string> error(std::string_view message) const;
  // Passes on an outcome, placing its error at the value just read.
  template <class T>
  Fallible<T> locate(Fallible<T> outcome) const {
    if (!outcome) return error(outcome.error());
    return outcome;
  }

 private:
  Reader(Tokens tokens, std::optional<std::string_view> text);

  const Token& next() const { return tokens_.list[next_]; }
  template <class T>
  const T* next_as() const {
    return std::get_if<T>(&next().value);
  }
  bool at(Token::Mark mark) const;
  bool take(Token::Mark mark);
  std::string_view text_of(Token::Text text) const;

  Fallible<> skip();
  Fallible<Json> members();
  Fallible<> record_from_object(RecordBuilder& builder);
  Fallible<> record_from_array(const RecordBuilder& builder);

  std::string describe_next() const;
  std::unexpected<std::string> error_at(const Token& token, std::string_view message) const;
  // The error for a next token that will not do; the document's own fault when it ends here.
  std::unexpected<std::string> refuse(std::string_view message) const;
  std::unexpected<std::string> wrong_type(std::string_view expected) const;

  Tokens tokens_;
  std::optional<std::string_view> text_;
  std::size_t next_ = 0;
  bool conceals_strings_ = false;
};

template <std::integral T>
Fallible<T> Reader::integer() {
  const auto narrow = [&](auto number) -> Fallible<T> {
    if (!std::in_range<T>(number)) return refuse(invalid_value(describe_next(), integer_name<T>()));
    ++next_;
    return static_cast<T>(number);
  };
  if (const auto* number = next_as<std::uint64_t>()) return narrow(*number);
  if (const auto* number = next_as<std::int64_t>()) return narrow(*number);
  return wrong_type(integer_name<T>());
}

}  // namespace qmt::json
