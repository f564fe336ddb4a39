#include "base/json_tokens.h"

#include <iterator>

#include "base/json.h"

namespace qmt::json {
namespace {

using Mark = Token::Mark;

constexpr std::string_view kEndOfInput = "EOF while parsing a value";
constexpr std::string_view kSyntaxError = "syntax error";
constexpr std::string_view kTrailingCharacters = "trailing characters";

// Lets the recorder see how far the parser has read, which the parser tells only on an error.
struct TrackedIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* next;
  std::size_t* position;

  reference operator*() const { return *next; }
  TrackedIterator& operator++() {
    ++next;
    ++*position;
    return *this;
  }
  bool operator==(const TrackedIterator& other) const { return next == other.next; }
};

// Receives the parser's events. Returning false stops the parser.
class Recorder {
 public:
  explicit Recorder(std::string_view text = {}) : text_(text) {}

  bool null() { return add(Mark::kNull); }
  bool boolean(bool value) { return add(value); }
  bool number_unsigned(std::uint64_t value) { return add(value); }
  bool number_integer(std::int64_t value) {
    return value < 0 ? add(value) : add(static_cast<std::uint64_t>(value));
  }
  bool number_float(double value, const std::string& /*digits*/ = {}) { return add(value); }
  bool string(const std::string& value) {
    const Token::Text text{tokens_.texts.size(), value.size()};
    tokens_.texts.insert(tokens_.texts.end(), value.begin(), value.end());
    return add(text);
  }
  bool key(const std::string& name) { return string(name); }
  bool binary(const Json::binary_t&) { return stop(kSyntaxError); }
  bool start_array(std::size_t /*size*/ = 0) { return open(Mark::kArray); }
  bool start_object(std::size_t /*size*/ = 0) { return open(Mark::kObject); }
  bool end_array() { return close(); }
  bool end_object() { return close(); }

  // The parser's own message quotes the input, which may be secret.
  bool parse_error(std::size_t read, const std::string&, const Json::exception&) {
    if (depth_ == 0 && !tokens_.list.empty()) return stop(kTrailingCharacters);
    if (read > text_.size()) return stop(kEndOfInput);
    return stop(stopped_at_trailing_comma() ? "trailing comma" : kSyntaxError);
  }

  // The parser skips a byte order mark and takes NUL for the end; JSON allows neither.
  void parse_text() {
    if (text_.starts_with("\xEF\xBB\xBF")) {
      stop(kSyntaxError);
      return;
    }
    const TrackedIterator begin{text_.data(), &position_};
    const TrackedIterator end{text_.data() + text_.size(), &position_};
    if (Json::sax_parse(begin, end, this) && text_.contains('\0')) stop(kTrailingCharacters);
  }

  bool walk(const Json& value) {
    if (value.is_null()) return null();
    if (value.is_boolean()) return boolean(value.get<bool>());
    if (value.is_number_unsigned()) return number_unsigned(value.get<std::uint64_t>());
    if (value.is_number_integer()) return number_integer(value.get<std::int64_t>());
    if (value.is_number_float()) return number_float(value.get<double>());
    if (value.is_string()) return string(value.get_ref<const std::string&>());
    if (!value.is_structured()) return stop(kSyntaxError);

    if (!open(value.is_object() ? Mark::kObject : Mark::kArray)) return false;
    for (auto each = value.begin(); each != value.end(); ++each) {
      if (value.is_object()) key(each.key());
      if (!walk(*each)) return false;
    }
    return close();
  }

  Tokens finish() && {
    add(Mark::kEnd);
    return std::move(tokens_);
  }

 private:
  bool add(decltype(Token::value) value) {
    tokens_.list.push_back({value, position_});
    return true;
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

  bool stopped_at_trailing_comma() const {
    const std::string_view read = text_.substr(0, position_);
    if (!read.ends_with(']') && !read.ends_with('}')) return false;
    const std::size_t before = read.substr(0, read.size() - 1).find_last_not_of(" \t\r\n");
    return before != std::string_view::npos && read[before] == ',';
  }

  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t depth_ = 0;
  Tokens tokens_;
};

}  // namespace

Tokens tokenize_text(std::string_view text) {
  Recorder recorder(text);
  recorder.parse_text();
  return std::move(recorder).finish();
}

Tokens tokenize_value(const Json& value) {
  Recorder recorder;
  recorder.walk(value);
  return std::move(recorder).finish();
}

}  // namespace qmt::json
