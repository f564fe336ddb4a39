/*
 * Converts BigNumber to and from big-endian bytes and MessagePack, draws random numbers and tests
 * values. Limbs run from the least significant up while bytes run the other way, so both
 * conversion loops index the bytes from their end. Decoding and random drawing both build their
 * numbers through from_slice, and to_vec is its counterpart for output.
 */
#include "tarnix-crypto/common/big_number/crypto_big_num.h"

#include <algorithm>
#include <bit>

#include "base/declassify.h"
#include "base/random.h"
#include "base/text.h"

namespace tarnix_crypto {
namespace {

constexpr std::size_t kLimbBytes = BigNumber::kLimbBits / 8;
constexpr std::size_t kMaxBytes = (std::size_t{1} << 29) - 1;

}  // namespace

Result<BigNumber> BigNumber::from_slice(ByteView bytes) {
  if (bytes.size() > kMaxBytes) {
    return fail("Failed to read slice: cannot decode an integer of {} bytes", bytes.size());
  }
  // Rounds up to whole limbs: 9 bytes give (9 + 7) / 8 = 2. Empty input still gets one zero limb,
  // so is_odd has a limb to read.
  BigNumber number({}, std::max<std::size_t>(1, (bytes.size() + kLimbBytes - 1) / kLimbBytes));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint64_t byte = bytes[bytes.size() - 1 - i];
    number.limbs_[i / kLimbBytes] |= byte << (8 * (i % kLimbBytes));
  }
  return number;
}

// A candidate has as many bits as the bound, so at least every second one is kept, and one that is
// thrown away says nothing of the one that is not.
Result<BigNumber> BigNumber::random_below(const BigNumber& bound) {
  const std::size_t bits = bound.bit_length();
  if (bits == 0) return fail("No BigNumber lies below zero");
  while (true) {
    auto bytes = random_bytes<SecretBytes>((bits + 7) / 8);
    // Clears the bits above the bound's top bit: for 13 bits two bytes are drawn, and 0xff >> 3
    // leaves five bits in the first.
    bytes.front() &= 0xff >> (8 * bytes.size() - bits);
    // A bound with zero limbs at the top yields fewer bytes than its width, so the candidate is
    // widened to match.
    BigNumber candidate(QMT_TRY(from_slice(bytes)).limbs_, bound.width());
    if (candidate.is_below(bound)) return candidate;
  }
}

SecretBytes BigNumber::to_vec() const {
  SecretBytes bytes(width() * kLimbBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[bytes.size() - 1 - i] =
        static_cast<std::uint8_t>(limbs_[i / kLimbBytes] >> (8 * (i % kLimbBytes)));
  }
  return bytes;
}

Result<SecretBytes> BigNumber::to_vec_padded(std::size_t length) const {
  SecretBytes bytes = to_vec();
  if (bytes.size() > length) return fail("Vector length is larger than output_length!");
  bytes.insert(bytes.begin(), length - bytes.size(), 0);
  return bytes;
}

bool BigNumber::is_zero() const {
  std::uint64_t bits = 0;
  // Reads through to the last limb with no early exit, so the time does not tell where a bit is
  // set.
  for (const std::uint64_t limb : limbs_) bits |= limb;
  return bits == 0;
}

std::size_t BigNumber::bit_length() const {
  for (std::size_t i = width(); i-- > 0;) {
    // With limbs {0, 1} this is 1 * 64 + 1 = 65.
    if (limbs_[i] != 0) return i * kLimbBits + std::bit_width(limbs_[i]);
  }
  return 0;
}

void BigNumber::declassify() const { qmt::declassify(std::span(limbs_)); }

}  // namespace tarnix_crypto

namespace qmt::msgpack {

using tarnix_crypto::BigNumber;

Fallible<BigNumber> Codec<BigNumber>::read(Reader& reader) {
  const Item item = QMT_TRY(reader.next());
  // Text counts as a number's bytes only when it fails the UTF-8 check; other text is a wrong
  // type.
  const bool raw_text = item.kind == Item::Kind::kText && !check_utf8(text_of(item.bytes));
  if (item.kind != Item::Kind::kBinary && !raw_text) return item.wrong_type(expecting());

  auto number = BigNumber::from_slice(item.bytes);
  // from_slice would read empty bytes as zero, so they are refused here.
  if (!number || item.bytes.empty()) {
    return fail("BigNumber failed to deserialize: Invalid Length of {}", item.bytes.size());
  }
  return *std::move(number);
}

void Codec<BigNumber>::write(Writer& writer, const BigNumber& number) {
  writer.binary(number.to_vec());
}

}  // namespace qmt::msgpack
