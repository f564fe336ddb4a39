// The hosts of URLs. Each function gives the host in its normal form.
#pragma once

#include <string>
#include <string_view>

#include "base/fallible.h"

namespace qmt::url_host {

// The host of a special scheme such as https: a domain or an IP address.
//
// Labels beyond ASCII, and those that begin with "xn--", go through libidn2. Unlike a browser it
// refuses one with stray hyphens, ASCII punctuation, characters newer than its tables or more than
// 63 bytes once encoded, and a symbol beside a sharp s, final sigma, joiner or right-to-left text.
Fallible<std::string> parse(std::string_view text);

// The host of any other scheme: an IPv6 address, or text that is only percent-encoded.
Fallible<std::string> parse_opaque(std::string_view text);

}  // namespace qmt::url_host
