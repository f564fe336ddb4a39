// The hashes that every layer uses.
#pragma once

#include <array>

#include <qmt/bytes.h>

namespace qmt {

std::array<std::uint8_t, 32> sha256(ByteView data);
std::array<std::uint8_t, 64> sha512(ByteView data);

// HMAC with SHA-256. The key may have any length.
std::array<std::uint8_t, 32> hmac_sha256(ByteView key, ByteView data);

}  // namespace qmt
