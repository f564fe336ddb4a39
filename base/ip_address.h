// IP addresses in the spellings that URLs allow.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qmt {

// Whether the last label of a lower-case domain is a number, which makes it an IPv4 address or
// nothing at all.
bool ends_in_a_number(std::string_view domain);

// One to four decimal, octal or hexadecimal numbers in lower case, the last of which fills the
// remaining bytes, as four decimal ones: "0x7f.1" gives "127.0.0.1".
std::optional<std::string> normalize_ipv4(std::string_view text);

// An address without brackets in its shortest form: "0:0:0:0:0:FFFF:1.2.3.4" gives
// "::ffff:102:304".
std::optional<std::string> normalize_ipv6(std::string_view text);

}  // namespace qmt
