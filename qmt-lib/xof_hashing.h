// Hashes whose output is as long as the caller asks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmt-lib/prelude.h"

namespace qmt_lib {

enum class XofHash : std::uint8_t { Shake128, Shake256 };

// The first `length` bytes of output. Keys and share masks are derived this way, hence the type.
SecretBytes get_hash(XofHash algorithm, ByteView data, std::size_t length);

}  // namespace qmt_lib
