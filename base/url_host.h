// The hosts of URLs. Each function gives the host in its normal form.
#pragma once

#include <string>
#include <string_view>

#include "base/fallible.h"

namespace qmt::url_host {

// The host of a special scheme such as https: a domain or an IP address.
//
// Labels beyond ASCII, and those that begin with "xn--", go through libidn2, which takes only what
// IDNA2008 lets one register. Unlike a browser it refuses symbols, stray hyphens and long labels.
Fallible<std::string> parse(std::string_view text);

// The host of any other scheme: an IPv6 address, or text that is only percent-encoded.
Fallible<std::string> parse_opaque(std::string_view text);

}  // namespace qmt::url_host
