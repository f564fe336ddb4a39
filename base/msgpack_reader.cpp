/*
 * Decodes MessagePack straight from the input, with `rest_` as the part not yet read. `next` takes
 * one marker with its number or payload; for an array or map it takes the header alone, and the
 * caller must then read exactly the items it announces, as no closing mark follows. The typed
 * readers check the kind and range of an item, and `record` fills a record through its builder, by
 * position or by key. An item's payload is a view into the input, not a copy.
 */
#include "base/msgpack_reader.h"

#include <algorithm>
#include <vector>

#include "base/bytes.h"

namespace qmt::msgpack {
namespace {

using Kind = Item::Kind;

// The longest name, in bytes, that an error quotes even if it matches no variant.
constexpr std::size_t kMaxQuotedName = 16;

// The contents of a text are left out: in a damaged blob they may be part of a share.
std::string describe(const Item& item) {
  switch (item.kind) {
    case Kind::kNil:
      return "unit value";
    case Kind::kBoolean:
      return fmt::format("boolean `{}`", item.number != 0);
    case Kind::kUnsigned:
      return fmt::format("integer `{}`", item.number);
    case Kind::kSigned:
      // A signed item keeps its two's complement bits in the unsigned `number`, so they are cast
      // back before printing.
      return fmt::format("integer `{}`", static_cast<std::int64_t>(item.number));
    case Kind::kFloat:
      return "floating point";
    case Kind::kText:
      return "string";
    case Kind::kBinary:
      return "byte array";
    case Kind::kExtension:
      return "extension";
    case Kind::kArray:
      return "sequence";
    case Kind::kMap:
      return "map";
  }
  std::unreachable();
}

// Names are accepted as binaries as well as texts.
bool is_name(const Item& item) { return item.kind == Kind::kText || item.kind == Kind::kBinary; }

std::unexpected<std::string> length_mismatch(std::uint64_t count) {
  return fail("array had incorrect length, expected {}", count);
}

// Widens a two's complement number of `size` bytes, from 1 to 8. For 0xFE and size 1, flipping the
// sign bit gives 0x7E, and subtracting 0x80 wraps to the bits of -2; 0x05 comes back as 5.
std::uint64_t sign_extended(std::uint64_t number, std::size_t size) {
  const std::uint64_t sign = std::uint64_t{1} << (8 * size - 1);
  return (number ^ sign) - sign;
}

Fallible<std::size_t> identify_variant(const Item& item, std::span<const std::string_view> names) {
  if (is_name(item)) {
    const std::string_view name = text_of(item.bytes);
    // The error quotes the name, which a damaged length can stretch over the share that follows.
    const bool quotable = name.size() <= kMaxQuotedName || std::ranges::count(names, name) > 0;
    return find_variant(names, quotable ? name : "...");
  }
  if (item.kind != Kind::kUnsigned) return item.wrong_type("variant identifier");
  if (item.number < names.size()) return item.number;
  return std::unexpected(
      invalid_value(describe(item), fmt::format("variant index 0 <= i < {}", names.size())));
}

}  // namespace

std::unexpected<std::string> Item::wrong_type(std::string_view expected) const {
  return std::unexpected(invalid_type(describe(*this), expected));
}

Fallible<ByteView> Reader::take(std::uint64_t size) {
  // Compared before slicing, so a length that the input only claims to have ends in an error, not
  // in a view past its end.
  if (size > rest_.size()) return fail("unexpected end of input");
  const ByteView taken = rest_.first(size);
  rest_ = rest_.subspan(size);
  return taken;
}

Fallible<std::uint64_t> Reader::take_number(std::size_t size) {
  const ByteView bytes = QMT_TRY(take(size));
  std::uint64_t number = 0;
  // The most significant byte comes first: 01 2C gives 1 * 256 + 44 = 300.
  for (const std::uint8_t byte : bytes) number = number << 8 | byte;
  return number;
}

Fallible<Item> Reader::with_payload(Kind kind, std::uint64_t size) {
  const ByteView payload = QMT_TRY(take(size));
  // The size doubles as the item's number, which lets `fixed_bytes` compare the lengths of
  // binaries and arrays alike.
  return Item{kind, size, payload};
}

Fallible<Item> Reader::next() {
  const std::uint64_t marker = QMT_TRY(take_number(1));
  // Within each family of markers the field that follows doubles in size from one to the next.
  const auto size_from = [&](std::uint64_t first) { return std::size_t{1} << (marker - first); };

  // The markers are tested in rising order and each test relies on the ones before it having
  // returned, so the order of these lines matters.
  if (marker <= 0x7F) return Item{Kind::kUnsigned, marker};
  if (marker <= 0x8F) return Item{Kind::kMap, marker & 0x0F};
  if (marker <= 0x9F) return Item{Kind::kArray, marker & 0x0F};
  // The low five bits are the length: 0xA5 announces a text of 5 bytes.
  if (marker <= 0xBF) return with_payload(Kind::kText, marker & 0x1F);
  if (marker == 0xC0) return Item{Kind::kNil};
  if (marker == 0xC1) return fail("reserved marker");
  if (marker <= 0xC3) return Item{Kind::kBoolean, marker & 1};
  if (marker <= 0xC6) return with_payload(Kind::kBinary, QMT_TRY(take_number(size_from(0xC4))));
  if (marker <= 0xC9) {
    // The stated length leaves out the type byte, hence the 1: a length of 3 takes 4 bytes.
    return with_payload(Kind::kExtension, 1 + QMT_TRY(take_number(size_from(0xC7))));
  }
  // The payload is 4 or 8 bytes. It is taken to keep the reader in step, but not decoded.
  if (marker <= 0xCB) return with_payload(Kind::kFloat, 4 * size_from(0xCA));
  if (marker <= 0xCF) return Item{Kind::kUnsigned, QMT_TRY(take_number(size_from(0xCC)))};
  if (marker <= 0xD3) {
    const std::size_t size = size_from(0xD0);
    return Item{Kind::kSigned, sign_extended(QMT_TRY(take_number(size)), size)};
  }
  if (marker <= 0xD8) return with_payload(Kind::kExtension, 1 + size_from(0xD4));
  if (marker <= 0xDB) return with_payload(Kind::kText, QMT_TRY(take_number(size_from(0xD9))));
  // Arrays and maps have no one-byte count, so their sizes start at 2: 0xDC is followed by 2 bytes
  // and 0xDD by 4.
  if (marker <= 0xDD) return Item{Kind::kArray, QMT_TRY(take_number(2 * size_from(0xDC)))};
  if (marker <= 0xDF) return Item{Kind::kMap, QMT_TRY(take_number(2 * size_from(0xDE)))};
  // From 0xE0 up the marker is itself the number: 0xFF is -1.
  return Item{Kind::kSigned, sign_extended(marker, 1)};
}

bool Reader::take_nil() {
  // Empty input is no nil and no error here; the read that follows reports it.
  if (rest_.empty() || rest_.front() != 0xC0) return false;
  rest_ = rest_.subspan(1);
  return true;
}

Fallible<std::uint64_t> Reader::unsigned_integer(std::uint64_t max, std::string_view expected) {
  const Item item = QMT_TRY(next());
  if (item.kind != Kind::kUnsigned && item.kind != Kind::kSigned) return item.wrong_type(expected);
  // Signed encodings of non-negative numbers are accepted: D0 05 reads as 5. The sign needs its
  // own test because the bits of -1 equal the largest 64-bit value and would pass a `max` of that
  // size.
  const bool negative = item.kind == Kind::kSigned && static_cast<std::int64_t>(item.number) < 0;
  if (negative || item.number > max) {
    return std::unexpected(invalid_value(describe(item), expected));
  }
  return item.number;
}

Fallible<std::uint8_t> Reader::byte() {
  return static_cast<std::uint8_t>(QMT_TRY(unsigned_integer(0xFF, "u8")));
}

Fallible<SecretBytes> Reader::bytes() {
  const Item item = QMT_TRY(next());
  if (item.kind == Kind::kBinary) return to_secret(item.bytes);
  if (item.kind != Kind::kArray) return item.wrong_type("a sequence");
  SecretBytes bytes;
  // Grows as elements arrive instead of reserving `number` bytes. Each element costs at least one
  // byte of input, so an inflated count runs into the end of the input first.
  for (std::uint64_t i = 0; i < item.number; ++i) bytes.push_back(QMT_TRY(byte()));
  return bytes;
}

Fallible<> Reader::fixed_bytes(std::span<std::uint8_t> target) {
  const Item item = QMT_TRY(next());
  const std::string expected = array_of_length(target.size());
  if (item.kind != Kind::kBinary && item.kind != Kind::kArray) return item.wrong_type(expected);
  for (std::size_t i = 0; i < target.size(); ++i) {
    // Tested before element `i` is touched: a binary has no such byte, and behind an array the
    // next item belongs to something else.
    if (i == item.number) return std::unexpected(invalid_length(i, expected));
    target[i] = item.kind == Kind::kBinary ? item.bytes[i] : QMT_TRY(byte());
  }
  // Only an array is refused for its surplus. Of a longer binary the first bytes are used, and
  // `next` has already moved past the rest.
  if (item.kind == Kind::kArray && item.number > target.size()) {
    return length_mismatch(target.size());
  }
  return {};
}

Fallible<std::size_t> Reader::variant(std::span<const std::string_view> names) {
  const Item item = QMT_TRY(next());
  if (item.kind != Kind::kMap) return identify_variant(item, names);
  // The wrapped form is a map with a single entry, the variant as key and nil as value.
  if (item.number != 1) return length_mismatch(item.number);
  const std::size_t index = QMT_TRY(identify_variant(QMT_TRY(next()), names));
  const Item value = QMT_TRY(next());
  if (value.kind != Kind::kNil) return fail("type mismatch: {}, expected nil", describe(value));
  return index;
}

// Counts instead of recursing, so that nesting costs the sender's bytes and not our stack.
Fallible<> Reader::skip() {
  // Holds the number of items still to pass at each open level. [1,[2]] goes from {1} to {0,2},
  // {0,1}, {0,0,1} and {0,0,0}, and then the levels are popped.
  std::vector<std::uint64_t> remaining{1};
  while (!remaining.empty()) {
    if (remaining.back() == 0) {
      remaining.pop_back();
      continue;
    }
    --remaining.back();
    const Item item = QMT_TRY(next());
    if (item.kind != Kind::kArray && item.kind != Kind::kMap) continue;
    // Adding `depth_` makes skipped containers share one limit with the records around them.
    if (depth_ + remaining.size() > kMaxDepth) return fail("depth limit exceeded");
    // A map entry is two items, key and value. Counts have at most 32 bits, so doubling cannot
    // overflow.
    remaining.push_back(item.kind == Kind::kMap ? 2 * item.number : item.number);
  }
  return {};
}

Fallible<> Reader::record(RecordBuilder builder) {
  const Item item = QMT_TRY(next());
  if (item.kind != Kind::kArray && item.kind != Kind::kMap) {
    return item.wrong_type(builder.expecting());
  }
  // Raised while the fields are read, so that a `skip` inside them knows how deep it starts.
  ++depth_;
  QMT_TRY(item.kind == Kind::kArray ? record_from_array(builder, item.number)
                                    : record_from_map(builder, item.number));
  --depth_;
  return {};
}

Fallible<> Reader::record_from_array(const RecordBuilder& builder, std::uint64_t count) {
  for (std::size_t index = 0; index < builder.size(); ++index) {
    // Without this test a short array would take its missing fields from whatever follows it.
    if (index == count) return std::unexpected(builder.too_short(index));
    QMT_TRY(builder.read(index));
  }
  if (count > builder.size()) return length_mismatch(builder.size());
  return {};
}

Fallible<> Reader::record_from_map(RecordBuilder& builder, std::uint64_t count) {
  for (std::uint64_t entry = 0; entry < count; ++entry) {
    const Item key = QMT_TRY(next());
    if (!is_name(key) && key.kind != Kind::kUnsigned) return key.wrong_type("field identifier");
    const std::uint64_t index = is_name(key) ? builder.index_of(text_of(key.bytes)) : key.number;
    // `index_of` gives size() for an unknown name, so unknown names and indexes out of range are
    // skipped alike: with three fields, key 7 is passed over together with its value.
    if (index >= builder.size()) {
      QMT_TRY(skip());
    } else {
      QMT_TRY(builder.claim(index));
      QMT_TRY(builder.read(index));
    }
  }
  // Entries may come in any order, so missing fields can be told only after the last one.
  return builder.check_complete();
}

}  // namespace qmt::msgpack
