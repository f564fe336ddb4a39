#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <qmt/bytes.h>

#include "base/record.h"

namespace qmt::msgpack {

// One value; of an array or a map only the header, which its contents follow.
struct Item {
  // kSigned is the wire form: it can hold a value that is not negative.
  enum class Kind : std::uint8_t {
    kNil,
    kBoolean,
    kUnsigned,
    kSigned,
    kFloat,
    kText,
    kBinary,
    kExtension,
    kArray,
    kMap,
  };

  Kind kind = Kind::kNil;
  std::uint64_t number = 0;  // the value (two's complement for kSigned), or the claimed count
  ByteView bytes;            // the payload of a text, binary or extension, within the input

  // The error for meeting this item where `expected` should be.
  std::unexpected<std::string> wrong_type(std::string_view expected) const;
};

// Reads MessagePack value by value, for the codecs of "base/msgpack_codec.h". It never reads past
// its input and allocates nothing by a length that the input claims. After an error it is of no
// further use.
class Reader {
 public:
  static constexpr std::size_t kMaxDepth = 1024;

  // The input must outlive the reader and its items.
  explicit Reader(ByteView input) : rest_(input) {}

  Fallible<Item> next();
  // The same without moving past it.
  Fallible<Item> peek() const { return Reader(rest_).next(); }
  // Moves past a nil if one comes next.
  bool take_nil();
  bool at_end() const { return rest_.empty(); }

  // An integer of any wire form from 0 to `max`.
  Fallible<std::uint64_t> unsigned_integer(std::uint64_t max, std::string_view expected);
  // An array of integers or a binary.
  Fallible<SecretBytes> bytes();
  // An array of exactly as many integers as `target` holds, or the start of a binary.
  Fallible<> fixed_bytes(std::span<std::uint8_t> target);
  // The position among `names` of a variant given by name or index, alone or as {variant: nil}.
  Fallible<std::size_t> variant(std::span<const std::string_view> names);
  Fallible<> record(RecordBuilder builder);

 private:
  Fallible<ByteView> take(std::uint64_t size);
  Fallible<std::uint64_t> take_number(std::size_t size);
  Fallible<Item> with_payload(Item::Kind kind, std::uint64_t size);
  Fallible<std::uint8_t> byte();
  Fallible<> skip();
  Fallible<> record_from_array(const RecordBuilder& builder, std::uint64_t count);
  Fallible<> record_from_map(RecordBuilder& builder, std::uint64_t count);

  ByteView rest_;
  std::size_t depth_ = 0;  // of the records being read
};

}  // namespace qmt::msgpack
