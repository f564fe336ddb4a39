#include "base/cbor_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "base/text.h"

namespace qmt::cbor {
namespace {

using Kind = Item::Kind;

// From 24 on, the additional information gives the size of the argument that follows the head.
constexpr std::uint8_t kFirstSized = 24;
constexpr std::uint8_t kLastSized = 27;
constexpr std::uint8_t kIndefinite = 31;
// Of major type 7: a simple value in the next byte, then floats of 16, 32 and 64 bits.
constexpr std::uint8_t kOneByteSimple = 24;
constexpr std::uint8_t kHalf = 25;
constexpr std::uint8_t kSingle = 26;
constexpr std::uint64_t kFirstTwoByteSimple = 32;

constexpr Kind kKinds[] = {Kind::kUnsigned, Kind::kNegative, Kind::kBytes, Kind::kText,
                           Kind::kArray,    Kind::kMap,      Kind::kTag,   Kind::kSimple};

// A narrower float widened bit by bit, so that an infinity or a NaN keeps its sign and payload.
std::uint64_t widened(std::uint64_t bits, std::uint8_t information) {
  if (information != kHalf && information != kSingle) return bits;
  const int fraction_bits = information == kHalf ? 10 : 23;
  const int exponent_bits = information == kHalf ? 5 : 8;
  const std::uint64_t sign = bits >> (fraction_bits + exponent_bits) & 1;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << fraction_bits) - 1);
  const std::uint64_t all_ones = (std::uint64_t{1} << exponent_bits) - 1;
  const std::uint64_t exponent = bits >> fraction_bits & all_ones;
  if (exponent == all_ones) {
    return sign << 63 | std::uint64_t{0x7FF} << 52 | fraction << (52 - fraction_bits);
  }
  const int bias = (1 << (exponent_bits - 1)) - 1;
  // A subnormal has no implicit leading one and the exponent of the smallest normal.
  const double magnitude =
      exponent == 0 ? std::ldexp(static_cast<double>(fraction), 1 - bias - fraction_bits)
                    : std::ldexp(static_cast<double>(fraction | std::uint64_t{1} << fraction_bits),
                                 static_cast<int>(exponent) - bias - fraction_bits);
  return std::bit_cast<std::uint64_t>(sign ? -magnitude : magnitude);
}

}  // namespace

Fallible<ByteView> Reader::take(std::uint64_t size) {
  if (size > rest_.size()) return fail("unexpected end of input");
  const ByteView taken = rest_.first(size);
  rest_ = rest_.subspan(size);
  return taken;
}

Fallible<Item> Reader::next() {
  const std::uint8_t head = QMT_TRY(take(1)).front();
  const std::uint8_t information = head & 0x1F;
  Item item{.kind = kKinds[head >> 5], .number = information};

  if (information == kIndefinite) {
    if (item.kind == Kind::kSimple) return fail("a break outside an indefinite length");
    return fail("indefinite lengths are not read");
  }
  if (information > kLastSized) return fail("reserved additional information {}", information);
  if (information >= kFirstSized) {
    item.number = 0;
    for (const std::uint8_t byte : QMT_TRY(take(std::size_t{1} << (information - kFirstSized)))) {
      item.number = item.number << 8 | byte;
    }
  }
  if (item.kind == Kind::kSimple && information == kOneByteSimple &&
      item.number < kFirstTwoByteSimple) {
    return fail("simple value {} in two bytes", item.number);
  }
  if (item.kind == Kind::kSimple && information > kOneByteSimple) {
    item.kind = Kind::kFloat;
    item.number = widened(item.number, information);
  }
  if (item.kind == Kind::kBytes || item.kind == Kind::kText)
    item.bytes = QMT_TRY(take(item.number));
  if (item.kind == Kind::kText) {
    if (auto checked = check_utf8(text_of(item.bytes)); !checked) {
      return fail("text that is not UTF-8: {}", checked.error());
    }
  }
  return item;
}

// `value`, when given, gets a form of the item that equals another's just when the two are the
// same value: each head as its kind and its whole argument, which are what a value depends on,
// and a map's pairs in an order of their own. Recursing is safe, as the depth is bounded.
Fallible<> Reader::skip(std::size_t depth, Bytes* value) {
  if (depth > kMaxDepth) return fail("items nested more than {} deep", kMaxDepth);
  const Item item = QMT_TRY(next());
  if (value) {
    value->push_back(static_cast<std::uint8_t>(item.kind));
    for (int shift = 56; shift >= 0; shift -= 8) value->push_back(item.number >> shift & 0xFF);
    append(*value, item.bytes);
  }
  switch (item.kind) {
    case Kind::kArray:
      // Every element takes at least one byte, so a count beyond the input ends with it.
      for (std::uint64_t element = 0; element < item.number; ++element) {
        QMT_TRY(skip(depth + 1, value));
      }
      return {};
    case Kind::kMap:
      return skip_pairs(item.number, depth + 1, value);
    case Kind::kTag:
      return skip(depth + 1, value);
    default:
      return {};
  }
}

Fallible<> Reader::skip_pairs(std::uint64_t count, std::size_t depth, Bytes* value) {
  std::set<Bytes> keys;
  std::vector<Bytes> pairs;
  for (std::uint64_t pair = 0; pair < count; ++pair) {
    Bytes key;
    QMT_TRY(skip(depth, &key));
    if (!keys.insert(key).second) return fail("a map key given twice");
    if (!value) {
      QMT_TRY(skip(depth, nullptr));
      continue;
    }
    QMT_TRY(skip(depth, &key));
    pairs.push_back(std::move(key));
  }
  // Each form ends where its item does, so the sorted pairs joined tell one map from another.
  std::ranges::sort(pairs);
  for (const Bytes& pair : pairs) append(*value, pair);
  return {};
}

}  // namespace qmt::cbor
