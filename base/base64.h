// Base64 after RFC 4648. Decoding is strict: no white space and no stray bits in the last symbol.
#pragma once

#include <string>
#include <string_view>

#include <qmt/bytes.h>

#include "base/fallible.h"

namespace qmt::base64 {

// The standard alphabet; padding is written and required.
std::string encode(ByteView bytes);
Fallible<Bytes> decode(std::string_view text);

// The URL-safe alphabet; padding is not written, and may be whole, partial or missing.
std::string encode_url(ByteView bytes);
Fallible<Bytes> decode_url(std::string_view text);

}  // namespace qmt::base64
