/*
 * Turns a flat token list into values by moving one index, `next_`, forward. `at` and `next_as`
 * look without moving, and a typed read advances only once the token fits, so a failure can still
 * point at the token that caused it. Containers carry no length, so their readers loop until
 * `take_close` succeeds. `refuse` and `wrong_type` report the token that comes next, `error` and
 * `locate` the one just passed; which to use depends on whether the index has moved yet.
 */
#include "base/json_reader.h"

#include <algorithm>
#include <map>

#include "base/text.h"

namespace qmt::json {

using Mark = Token::Mark;

Reader::Reader(Tokens tokens, std::optional<std::string_view> text)
    : tokens_(std::move(tokens)), text_(text) {}

bool Reader::at(Mark mark) const {
  const auto* found = next_as<Mark>();
  return found && *found == mark;
}

bool Reader::take(Mark mark) {
  if (!at(mark)) return false;
  ++next_;
  return true;
}

std::string_view Reader::text_of(Token::Text text) const {
  return {tokens_.texts.data() + text.offset, text.size};
}

Fallible<std::string_view> Reader::string(std::string_view expected) {
  const auto* text = next_as<Token::Text>();
  if (!text) return wrong_type(expected);
  ++next_;
  return text_of(*text);
}

Fallible<bool> Reader::boolean() {
  const auto* flag = next_as<bool>();
  if (!flag) return wrong_type("a boolean");
  ++next_;
  return *flag;
}

// Recurses once per level of nesting. The tokenizer stops a document deeper than kMaxDepth, and
// that bounds the stack here.
Fallible<Json> Reader::value() {
  if (take_null()) return Json();
  if (take(Mark::kObject)) return members();
  if (take(Mark::kArray)) {
    Json elements = Json::array();
    while (!take_close()) elements.push_back(QMT_TRY(value()));
    return elements;
  }
  return std::visit(
      [&]<class T>(const T& scalar) -> Fallible<Json> {
        // Only kClose and kEnd get this far. Refusing kEnd is what ends the loops over a document
        // that was cut short.
        if constexpr (std::is_same_v<T, Mark>) {
          return wrong_type("a value");
        } else if constexpr (std::is_same_v<T, Token::Text>) {
          return Json(QMT_TRY(string()));
        } else {
          ++next_;
          return Json(scalar);
        }
      },
      next().value);
}

Fallible<Json> Reader::object(std::string_view expected) {
  return at(Mark::kObject) ? value() : wrong_type(expected);
}

// Inserting into a Json object scans it, which would let a sender make parsing quadratic.
Fallible<Json> Reader::members() {
  // A repeated name keeps its first place and takes its last value: {"a":1,"b":2,"a":3} gives a =
  // 3, then b = 2.
  std::vector<std::pair<std::string_view, Json>> in_order;
  std::map<std::string_view, std::size_t> places;
  while (!take_close()) {
    const std::string_view name = QMT_TRY(string());
    const auto [place, is_new] = places.try_emplace(name, in_order.size());
    if (is_new) in_order.emplace_back(name, nullptr);
    in_order[place->second].second = QMT_TRY(value());
  }
  Json::object_t object;
  object.reserve(in_order.size());
  // `emplace_back` does not look for an equal name, so this relies on `places` having kept the
  // names unique.
  for (auto& [name, member] : in_order) object.emplace_back(name, std::move(member));
  return Json(std::move(object));
}

// Passes one whole value: for [1,[2]] the depth after each token is 1, 1, 2, 2, 1, 0, and a scalar
// stays at 0. The next token must not be a kClose, since the depth would wrap below zero.
Fallible<> Reader::skip() {
  std::size_t depth = 0;
  do {
    // Tested before each step because the list holds nothing behind kEnd.
    if (at(Mark::kEnd)) return wrong_type("a value");
    if (at(Mark::kArray) || at(Mark::kObject)) ++depth;
    if (at(Mark::kClose)) --depth;
    ++next_;
  } while (depth > 0);
  return {};
}

Fallible<std::size_t> Reader::variant(std::span<const std::string_view> names) {
  const bool wrapped = take(Mark::kObject);
  // `describe_next` has no word for a closing mark and would call it null, so `{}` gets a message
  // of its own.
  if (wrapped && at(Mark::kClose)) return refuse("expected the name of a variant");
  const std::string_view name = QMT_TRY(string("variant identifier"));
  const std::size_t index = QMT_TRY(locate(find_variant(names, name)));
  if (wrapped && !take_null()) return wrong_type("unit");
  if (wrapped && !take_close()) return refuse("expected `}`");
  return index;
}

Fallible<> Reader::record(RecordBuilder builder) {
  if (take(Mark::kObject)) return record_from_object(builder);
  QMT_TRY(begin_array(builder.expecting()));
  return record_from_array(builder);
}

Fallible<> Reader::record_from_object(RecordBuilder& builder) {
  while (!take_close()) {
    const std::size_t index = builder.index_of(QMT_TRY(string()));
    if (index == builder.size()) {
      QMT_TRY(skip());
    } else {
      // Claiming comes before reading so that its error is placed at the name, the token just
      // passed.
      QMT_TRY(locate(builder.claim(index)));
      QMT_TRY(builder.read(index));
    }
  }
  return locate(builder.check_complete());
}

Fallible<> Reader::record_from_array(const RecordBuilder& builder) {
  for (std::size_t index = 0; index < builder.size(); ++index) {
    // A short array is reported at its closing bracket, which has just been taken.
    if (take_close()) return error(builder.too_short(index));
    QMT_TRY(builder.read(index));
  }
  return end_array(builder.size());
}

Fallible<> Reader::begin_array(std::string_view expected) {
  if (!take(Mark::kArray)) return wrong_type(expected);
  return {};
}

Fallible<> Reader::end_array(std::size_t read) {
  if (take_close()) return {};
  if (text_) return refuse("trailing characters");
  // A document from a value has no positions, so the surplus is counted for the message instead:
  // with 2 read out of 4, two skips bring `read` to 4.
  for (; !take_close(); ++read) QMT_TRY(skip());
  return error(invalid_length(read, "fewer elements in array"));
}

Fallible<> Reader::finish() const {
  // kEnd alone does not prove success: `1 x` also yields the number and then kEnd, but with a
  // fault set.
  if (at(Mark::kEnd) && tokens_.fault.empty()) return {};
  return refuse("trailing characters");
}

std::string Reader::describe_next() const {
  if (const auto* flag = next_as<bool>()) return fmt::format("boolean `{}`", *flag);
  if (const auto* number = next_as<std::uint64_t>()) return fmt::format("integer `{}`", *number);
  if (const auto* number = next_as<std::int64_t>()) return fmt::format("integer `{}`", *number);
  if (const auto* number = next_as<double>()) return fmt::format("floating point `{}`", *number);
  if (const auto* text = next_as<Token::Text>()) {
    return conceals_strings_ ? "string" : "string " + debug_quoted(text_of(*text));
  }
  if (at(Mark::kArray)) return "sequence";
  return at(Mark::kObject) ? "map" : "null";
}

std::unexpected<std::string> Reader::error_at(const Token& token, std::string_view message) const {
  if (!text_) return fail("{}", message);
  const std::string_view read = text_->substr(0, token.position);
  const std::size_t line_start = read.rfind('\n') + 1;  // npos + 1 is 0
  return fail("{} at line {} column {}", message, 1 + std::ranges::count(read, '\n'),
              read.size() - line_start);
}

std::unexpected<std::string> Reader::error(std::string_view message) const {
  // Before anything has been taken there is no previous token, so the first one stands in.
  return error_at(tokens_.list[next_ == 0 ? 0 : next_ - 1], message);
}

std::unexpected<std::string> Reader::refuse(std::string_view message) const {
  return error_at(next(), at(Mark::kEnd) && !tokens_.fault.empty() ? tokens_.fault : message);
}

std::unexpected<std::string> Reader::wrong_type(std::string_view expected) const {
  return refuse(invalid_type(describe_next(), expected));
}

}  // namespace qmt::json
