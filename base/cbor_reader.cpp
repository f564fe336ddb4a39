#include "base/cbor_reader.h"

namespace qmt::cbor {
namespace {

using Kind = Item::Kind;

// From 24 on, the additional information gives the size of the argument that follows the head.
constexpr std::uint8_t kFirstSized = 24;
constexpr std::uint8_t kLastSized = 27;
constexpr std::uint8_t kIndefinite = 31;

constexpr Kind kKinds[] = {Kind::kUnsigned, Kind::kNegative, Kind::kBytes, Kind::kText,
                           Kind::kArray,    Kind::kMap,      Kind::kTag,   Kind::kSimple};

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

  if (information == kIndefinite) return fail("indefinite lengths are not read");
  if (information > kLastSized) return fail("reserved additional information {}", information);
  if (information >= kFirstSized) {
    item.number = 0;
    for (const std::uint8_t byte : QMT_TRY(take(std::size_t{1} << (information - kFirstSized)))) {
      item.number = item.number << 8 | byte;
    }
  }
  if (item.kind == Kind::kBytes || item.kind == Kind::kText)
    item.bytes = QMT_TRY(take(item.number));
  return item;
}

// Counts the items still to come instead of recursing, so no nesting can exhaust the stack.
Fallible<> Reader::skip() {
  std::uint64_t pending = 1;
  while (pending > 0) {
    const Item item = QMT_TRY(next());
    --pending;
    // Every item takes at least one byte, so a count beyond what is left cannot be met; checking
    // that first also keeps the sums below from overflowing.
    const bool counts = item.kind == Kind::kArray || item.kind == Kind::kMap;
    if (counts && item.number > rest_.size()) return fail("unexpected end of input");
    pending += item.kind == Kind::kMap   ? 2 * item.number
               : counts                  ? item.number
               : item.kind == Kind::kTag ? 1
                                         : 0;
    if (pending > rest_.size()) return fail("unexpected end of input");
  }
  return {};
}

}  // namespace qmt::cbor
