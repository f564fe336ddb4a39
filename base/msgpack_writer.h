#pragma once

#include <cstdint>
#include <string_view>

#include <qmt/bytes.h>

namespace qmt::msgpack {

// Writes MessagePack into wiped memory, always in the shortest form. A size of 2^32 or more has
// no form and throws std::length_error.
class Writer {
 public:
  void nil() { bytes_.push_back(0xC0); }
  void unsigned_integer(std::uint64_t number);
  void text(std::string_view text);
  // The only form whose size and timing do not depend on the bytes.
  void binary(ByteView bytes);
  // Headers; the elements, or the keys and values in turn, are written next.
  void array(std::size_t size);
  void map(std::size_t size);

  SecretBytes finish() && { return std::move(bytes_); }

 private:
  void marked(std::uint64_t marker, std::uint64_t number, std::size_t size);
  void long_header(std::uint8_t marker16, std::size_t size);

  SecretBytes bytes_;
};

}  // namespace qmt::msgpack
