// Reading CBOR (RFC 8949) as WebAuthn writes it: every length definite.
#pragma once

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
    kSimple,  // false, true, null, undefined, other simple values and floats
  };

  Kind kind = Kind::kUnsigned;
  std::uint64_t number = 0;  // the head's argument: a value, a count of elements or pairs, a tag
  ByteView bytes;            // the payload of a byte or text string, within the input
};

// Reads CBOR item by item. It never reads past its input, allocates nothing by a length that the
// input claims, and refuses indefinite lengths. After an error it is of no further use.
class Reader {
 public:
  // The input must outlive the reader and its items.
  explicit Reader(ByteView input) : rest_(input) {}

  Fallible<Item> next();
  // Moves past one whole data item, however deeply it nests.
  Fallible<> skip();
  bool at_end() const { return rest_.empty(); }

 private:
  Fallible<ByteView> take(std::uint64_t size);

  ByteView rest_;
};

}  // namespace qmt::cbor
