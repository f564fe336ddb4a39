#include "base/text.h"

#include <cstdint>

#include <unictype.h>

namespace qmt {
namespace {

constexpr std::string_view kReplacement = "\uFFFD";

// One character, or the longest start of one that is not followed by what it needs.
struct Sequence {
  enum class State : std::uint8_t { kValid, kInvalid, kCutOff };

  State state;
  std::size_t size;
  char32_t code_point = 0;
};

Sequence first_sequence(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text.front());
  if (lead < 0x80) return {Sequence::State::kValid, 1, lead};
  if (lead < 0xC2 || lead > 0xF4) return {Sequence::State::kInvalid, 1};

  const std::size_t size = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The range of the second byte rules out overlong forms, surrogates and values past U+10FFFF.
  std::uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  std::uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  char32_t code_point = lead & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i, low = 0x80, high = 0xBF) {
    if (i == text.size()) return {Sequence::State::kCutOff, i};
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < low || byte > high) return {Sequence::State::kInvalid, i};
    code_point = code_point << 6 | (byte & 0x3F);
  }
  return {Sequence::State::kValid, size, code_point};
}

// Joins what `rewrite` makes of each character, with U+FFFD for each bad sequence, for at most
// `limit` characters, which it takes off the front of `text`.
std::string rewritten(std::string_view& text, auto rewrite,
                      std::size_t limit = std::string_view::npos) {
  std::string result;
  for (std::size_t count = 0; !text.empty() && count < limit; ++count) {
    const Sequence sequence = first_sequence(text);
    if (sequence.state == Sequence::State::kValid) {
      result += rewrite(sequence.code_point, text.substr(0, sequence.size));
    } else {
      result += kReplacement;
    }
    text.remove_prefix(sequence.size);
  }
  return result;
}

bool shows_as_itself(char32_t code_point) {
  if (code_point == ' ') return true;
  return !uc_is_general_category_withtable(code_point, UC_CATEGORY_MASK_C | UC_CATEGORY_MASK_Z) &&
         !uc_is_property_grapheme_extend(code_point);
}

std::string debug_escaped(char32_t code_point, std::string_view character) {
  using namespace std::string_view_literals;
  constexpr auto kEscaped = U"\"\\\t\r\n\0"sv;
  constexpr auto kLetters = "\"\\trn0"sv;
  if (const std::size_t place = kEscaped.find(code_point); place != std::u32string_view::npos) {
    return {'\\', kLetters[place]};
  }
  if (shows_as_itself(code_point)) return std::string(character);
  return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
}

std::string with_case_flipped(std::string_view text, char first, char last) {
  std::string result(text);
  for (char& character : result) {
    if (character >= first && character <= last) character ^= 0x20;
  }
  return result;
}

}  // namespace

Fallible<> check_utf8(std::string_view text) {
  for (std::size_t index = 0; index < text.size();) {
    if (static_cast<std::uint8_t>(text[index]) < 0x80) {
      ++index;
      continue;
    }
    const Sequence sequence = first_sequence(text.substr(index));
    if (sequence.state == Sequence::State::kInvalid) {
      return fail("invalid utf-8 sequence of {} bytes from index {}", sequence.size, index);
    }
    if (sequence.state == Sequence::State::kCutOff) {
      return fail("incomplete utf-8 byte sequence from index {}", index);
    }
    index += sequence.size;
  }
  return {};
}

std::string lossy_utf8(std::string_view text) {
  return rewritten(text, [](char32_t, std::string_view character) { return character; });
}

std::string rewrite_characters(
    std::string_view& text,
    const std::function<std::string(char32_t code_point, std::string_view character)>& rewrite,
    std::size_t limit) {
  return rewritten(text, rewrite, limit);
}

std::string debug_quoted(std::string_view text) {
  return '"' + rewritten(text, debug_escaped) + '"';
}

std::string excerpt(std::string_view text, std::size_t limit) {
  // The quotes and backslashes of a text that was quoted already stay as they are.
  std::string result = rewritten(
      text,
      [](char32_t code_point, std::string_view character) {
        return code_point == '"' || code_point == '\\' ? std::string(character)
                                                       : debug_escaped(code_point, character);
      },
      limit);
  if (!text.empty()) {
    result += fmt::format("... ({} more byte{})", text.size(), text.size() == 1 ? "" : "s");
  }
  return result;
}

std::string ascii_lower(std::string_view text) { return with_case_flipped(text, 'A', 'Z'); }
std::string ascii_upper(std::string_view text) { return with_case_flipped(text, 'a', 'z'); }

}  // namespace qmt
