// Percent-encoding after the WHATWG URL Standard.
#pragma once

#include <string>
#include <string_view>

namespace qmt::percent {

// Encodes control characters, bytes beyond ASCII and the characters of `reserved`. A percent sign
// stays unless it is reserved, so text that is already encoded is not encoded twice.
std::string encode(std::string_view text, std::string_view reserved = {});

// A percent sign that no two hex digits follow stands for itself. The result may be any bytes.
std::string decode(std::string_view text);

}  // namespace qmt::percent
