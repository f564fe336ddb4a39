#include "base/msgpack_writer.h"

#include <stdexcept>

#include "base/bytes.h"

namespace qmt::msgpack {

void Writer::marked(std::uint64_t marker, std::uint64_t number, std::size_t size) {
  bytes_.push_back(static_cast<std::uint8_t>(marker));
  while (size-- > 0) bytes_.push_back(static_cast<std::uint8_t>(number >> (8 * size)));
}

// In every family the marker for a 32-bit size follows the one for a 16-bit size.
void Writer::long_header(std::uint8_t marker16, std::size_t size) {
  if (size > UINT32_MAX) throw std::length_error("too long for MessagePack");
  size <= UINT16_MAX ? marked(marker16, size, 2) : marked(marker16 + 1, size, 4);
}

void Writer::unsigned_integer(std::uint64_t number) {
  if (number <= 0x7F) return marked(number, 0, 0);
  if (number <= UINT8_MAX) return marked(0xCC, number, 1);
  if (number <= UINT32_MAX) return long_header(0xCD, number);
  marked(0xCF, number, 8);
}

void Writer::text(std::string_view text) {
  if (text.size() < 32) {
    marked(0xA0 | text.size(), 0, 0);
  } else if (text.size() <= UINT8_MAX) {
    marked(0xD9, text.size(), 1);
  } else {
    long_header(0xDA, text.size());
  }
  append(bytes_, text);
}

void Writer::binary(ByteView bytes) {
  bytes.size() <= UINT8_MAX ? marked(0xC4, bytes.size(), 1) : long_header(0xC5, bytes.size());
  append(bytes_, bytes);
}

void Writer::array(std::size_t size) {
  size < 16 ? marked(0x90 | size, 0, 0) : long_header(0xDC, size);
}

void Writer::map(std::size_t size) {
  size < 16 ? marked(0x80 | size, 0, 0) : long_header(0xDE, size);
}

}  // namespace qmt::msgpack
