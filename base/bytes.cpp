/*
 * Wipes and compares memory through OpenSSL, and converts bytes to hex digits and back.
 */
#include "base/bytes.h"

#include <openssl/crypto.h>

namespace qmt {

void wipe(void* memory, std::size_t size) noexcept { OPENSSL_cleanse(memory, size); }

bool constant_time_equal(ByteView a, ByteView b) {
  // CRYPTO_memcmp goes through all the bytes even after a difference, so the time does not tell
  // where one lies. Unequal lengths end the comparison at once.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string to_hex(ByteView bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string digits;
  digits.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    digits += kDigits[byte >> 4];
    digits += kDigits[byte & 0xF];
  }
  return digits;
}

std::optional<std::uint8_t> hex_digit(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return std::nullopt;
}

std::optional<Bytes> from_hex(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  // An empty text gives an empty byte string, not the nullopt that stands for bad digits.
  Bytes bytes(digits.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto high = hex_digit(digits[2 * i]);
    const auto low = hex_digit(digits[2 * i + 1]);
    if (!high || !low) return std::nullopt;
    // The first digit is the high half: '4' and 'f' give 0x4f.
    bytes[i] = static_cast<std::uint8_t>(*high << 4 | *low);
  }
  return bytes;
}

}  // namespace qmt
