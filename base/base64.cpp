/*
 * Turns bytes into Base64 text and back. An Alphabet, built at compile time, holds the symbols for
 * encoding, the reverse table for decoding and the padding rule, so one encoder and one decoder
 * serve both variants. Each shifts its input through a small bit accumulator, in which `count`
 * tells how many low bits are still to be used.
 */
#include "base/base64.h"

#include <array>

namespace qmt::base64 {
namespace {

constexpr std::uint8_t kNoSymbol = 0xFF;

struct Alphabet {
  constexpr Alphabet(std::string_view all_symbols, bool is_padded)
      : symbols(all_symbols), padded(is_padded) {
    // Whatever is not a symbol, '=' included, keeps a mark that no 6-bit value can equal.
    values.fill(kNoSymbol);
    for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<std::uint8_t>(symbols[i])] = i;
  }

  std::string_view symbols;
  bool padded;
  std::array<std::uint8_t, 256> values{};
};

constexpr Alphabet kStandard("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
                             true);
constexpr Alphabet kUrlSafe("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                            false);

std::size_t padding_after(std::size_t symbols) { return (4 - symbols % 4) % 4; }

std::string encode_with(const Alphabet& alphabet, ByteView bytes) {
  // Prefilled with '=', so the padding is what the loop leaves unwritten: 4 bytes give 8
  // characters, 6 of them symbols.
  std::string text((bytes.size() + 2) / 3 * 4, '=');
  auto next = text.begin();
  std::uint32_t bits = 0;
  unsigned count = 0;
  for (const std::uint8_t byte : bytes) {
    // At most 4 bits are pending here, so those shifted out at the top were written long ago.
    bits = bits << 8 | byte;
    for (count += 8; count >= 6; count -= 6) *next++ = alphabet.symbols[bits >> (count - 6) & 0x3F];
  }
  // The last 2 or 4 bits are filled up with zeros on the right: the single byte 0xFF gives the
  // values 63 and 48, so "/w==".
  if (count > 0) *next++ = alphabet.symbols[bits << (6 - count) & 0x3F];
  if (!alphabet.padded) text.erase(next, text.end());
  return text;
}

Fallible<Bytes> decode_with(const Alphabet& alphabet, std::string_view text) {
  // An '=' before the last symbol stays within the count and fails the lookup below.
  const std::size_t symbols = text.find_last_not_of('=') + 1;  // npos + 1 is 0
  const auto byte_at = [&](std::size_t offset) { return static_cast<std::uint8_t>(text[offset]); };

  Bytes bytes(symbols * 3 / 4);
  auto next = bytes.begin();
  std::uint32_t bits = 0;
  unsigned count = 0;
  for (std::size_t offset = 0; offset < symbols; ++offset) {
    const std::uint8_t value = alphabet.values[byte_at(offset)];
    if (value == kNoSymbol) return fail("Invalid symbol {}, offset {}.", byte_at(offset), offset);
    bits = bits << 6 | value;
    count += 6;
    if (count >= 8) {
      count -= 8;
      *next++ = static_cast<std::uint8_t>(bits >> count);
    }
  }

  // A lone last symbol carries 6 bits, too few for a byte.
  if (symbols % 4 == 1) return fail("Invalid input length: {}", symbols);
  const std::size_t padding = text.size() - symbols;
  if (padding > padding_after(symbols) || (alphabet.padded && padding < padding_after(symbols))) {
    return fail("Invalid padding");
  }
  // The bits left over must be the encoder's zeros, so that no two last symbols stand for the same
  // bytes: "/w==" is 0xFF, but "/x==" is refused.
  if ((bits & ((1U << count) - 1)) != 0) {
    return fail("Invalid last symbol {}, offset {}.", byte_at(symbols - 1), symbols - 1);
  }
  return bytes;
}

}  // namespace

std::string encode(ByteView bytes) { return encode_with(kStandard, bytes); }
Fallible<Bytes> decode(std::string_view text) { return decode_with(kStandard, text); }

std::string encode_url(ByteView bytes) { return encode_with(kUrlSafe, bytes); }
Fallible<Bytes> decode_url(std::string_view text) { return decode_with(kUrlSafe, text); }

}  // namespace qmt::base64
