#include "base/json_tokens.h"

#include "base/json.h"
#include "base/scan.h"

namespace qmt::json {
namespace {

using Mark = Token::Mark;

constexpr std::string_view kEndOfInput = "EOF while parsing a value";
constexpr std::string_view kSyntaxError = "syntax error";

// Gathers the tokens of a document. Each step returns false once the document has a fault.
class Recorder {
 public:
  bool walk(const Json& value) {
    if (value.is_null()) return add(Mark::kNull);
    if (value.is_boolean()) return add(value.get<bool>());
    if (value.is_number_float()) return add(value.get<double>());
    if (value.is_number_unsigned()) return add(value.get<std::uint64_t>());
    if (value.is_number_integer()) {
      const auto number = value.get<std::int64_t>();
      return number < 0 ? add(number) : add(static_cast<std::uint64_t>(number));
    }
    if (value.is_string()) return add_text(value.get_ref<const std::string&>());
    if (!value.is_structured()) return stop(kSyntaxError);

    if (!open(value.is_object() ? Mark::kObject : Mark::kArray)) return false;
    for (auto each = value.begin(); each != value.end(); ++each) {
      if (value.is_object()) add_text(each.key());
      if (!walk(*each)) return false;
    }
    return close();
  }

  Tokens finish() && {
    add(Mark::kEnd);
    return std::move(tokens_);
  }

 protected:
  bool add(decltype(Token::value) value) {
    tokens_.list.push_back({value, position_});
    return true;
  }
  bool add_text(std::string_view text) {
    const Token::Text place{tokens_.texts.size(), text.size()};
    tokens_.texts.insert(tokens_.texts.end(), text.begin(), text.end());
    return add(place);
  }
  bool open(Mark mark) {
    return ++depth_ > kMaxDepth ? stop("recursion limit exceeded") : add(mark);
  }
  bool close() {
    --depth_;
    return add(Mark::kClose);
  }
  bool stop(std::string_view fault) {
    tokens_.fault = fault;
    return false;
  }

  std::size_t position_ = 0;

 private:
  std::size_t depth_ = 0;
  Tokens tokens_;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_in_number(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}
bool is_plain(char c) { return c >= ' ' && c <= '~' && c != '"' && c != '\\'; }

// Reads the structure of a text, its unsigned integers and its plain ASCII strings in place: they
// make up nearly all of a round, and every secret in it. Any other number or string goes to
// nlohmann, which is several times slower and copies what it reads into memory that is not wiped.
class TextRecorder : public Recorder {
 public:
  explicit TextRecorder(std::string_view text) : text_(text) {}

  bool document() {
    if (!value()) return false;
    take_while(is_blank);
    return rest().empty() || stop_at_next("trailing characters");
  }

 private:
  bool value() {
    if (take('[')) return open(Mark::kArray) && contents(']', &TextRecorder::value);
    if (take('{')) return open(Mark::kObject) && contents('}', &TextRecorder::member);
    if (take('"')) return string();
    if (const std::string_view digits = take_while(is_in_number); !digits.empty()) {
      return number(digits);
    }
    if (take_word("null")) return add(Mark::kNull);
    if (take_word("true")) return add(true);
    if (take_word("false")) return add(false);
    return stuck();
  }

  bool member() {
    if (!take('"')) return stuck();
    return string() && (take(':') ? value() : stuck());
  }

  bool contents(char bracket, bool (TextRecorder::*element)()) {
    if (take(bracket)) return close();
    while ((this->*element)()) {
      if (take(bracket)) return close();
      if (!take(',')) return stuck();
      if (take(bracket)) return stop("trailing comma");
    }
    return false;
  }

  bool number(std::string_view digits) {
    const auto whole = parse_unsigned<std::uint64_t>(digits);
    if (whole && (digits.front() != '0' || digits.size() == 1)) return add(*whole);
    return scalar(digits);
  }

  // Starts behind the opening quote.
  bool string() {
    const std::size_t start = position_ - 1;
    const std::string_view plain = take_while(is_plain);
    if (take_word("\"")) return add_text(plain);
    while (!rest().empty()) {
      const char character = text_[position_++];
      if (character == '"') return scalar(text_.substr(start, position_ - start));
      if (character == '\\' && !rest().empty()) ++position_;
    }
    return stop(kEndOfInput);
  }

  // What does not parse comes back as a discarded value, which `walk` refuses.
  bool scalar(std::string_view text) { return walk(Json::parse(text, nullptr, false)); }

  std::string_view rest() const { return text_.substr(position_); }

  std::string_view take_while(auto belongs) {
    const std::size_t start = position_;
    while (position_ < text_.size() && belongs(text_[position_])) ++position_;
    return text_.substr(start, position_ - start);
  }

  bool take_word(std::string_view word) {
    if (!rest().starts_with(word)) return false;
    position_ += word.size();
    return true;
  }

  // Moves past blanks, and then past the character if it comes next.
  bool take(char character) {
    take_while(is_blank);
    return take_word({&character, 1});
  }

  bool stop_at_next(std::string_view fault) {
    ++position_;
    return stop(fault);
  }

  bool stuck() { return rest().empty() ? stop(kEndOfInput) : stop_at_next(kSyntaxError); }

  std::string_view text_;
};

}  // namespace

Tokens tokenize_text(std::string_view text) {
  TextRecorder recorder(text);
  recorder.document();
  return std::move(recorder).finish();
}

Tokens tokenize_value(const Json& value) {
  Recorder recorder;
  recorder.walk(value);
  return std::move(recorder).finish();
}

}  // namespace qmt::json
