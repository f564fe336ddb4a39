// Reading CBOR (RFC 8949) as WebAuthn writes it: every length definite.
#pragma once

#include <cstddef>
#include <cstdint>

#include <qmt/bytes.h>

#include "base/fallible.h"

namespace qmt::cbor {

// One data item; of an array, a map or a tag only the head, which its contents follow.
struct Item {
  enum class Kind : std::uint8_t {
    kUnsigned,
    kNegative,  // the value is -1 - number
    kBytes,
    kText,
    kArray,
    kMap,
    kTag,
    kSimple,  // false, true, null, undefined and the other simple values
    kFloat,   // the number holds the bits of the double of the same value, whatever the width
  };

  Kind kind = Kind::kUnsigned;
  std::uint64_t number = 0;  // the head's argument: a value, a count of elements or pairs, a tag
  ByteView bytes;            // the payload of a byte or text string, within the input
};

// Reads CBOR item by item. It never reads past its input, allocates nothing by a length that the
// input claims, and refuses indefinite lengths, what is not well-formed (a two-byte simple value
// below 32, reserved additional information) and text that is not UTF-8. After an error it is of
// no further use.
class Reader {
 public:
  // How deep `skip` lets items nest: as deep as a JSON document may, far more than any
  // authenticator's output needs, and little enough for the stack.
  static constexpr std::size_t kMaxDepth = 128;

  // The input must outlive the reader and its items.
  explicit Reader(ByteView input) : rest_(input) {}

  Fallible<Item> next();
  // Moves past one whole data item, which must be valid: no map holds a key twice (keys compare
  // as values, so 1 in one byte and in two is one key, as is 1.0 of any width), and nothing lies
  // more than kMaxDepth arrays, maps or tags deep.
  Fallible<> skip() { return skip(0, nullptr); }
  bool at_end() const { return rest_.empty(); }

 private:
  Fallible<ByteView> take(std::uint64_t size);
  Fallible<> skip(std::size_t depth, Bytes* value);
  Fallible<> skip_pairs(std::uint64_t count, std::size_t depth, Bytes* value);

  ByteView rest_;
};

}  // namespace qmt::cbor
