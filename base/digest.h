// The two hashes that every layer uses.
#pragma once

#include <array>

#include <qmt/bytes.h>

namespace qmt {

std::array<std::uint8_t, 32> sha256(ByteView data);
std::array<std::uint8_t, 64> sha512(ByteView data);

}  // namespace qmt
