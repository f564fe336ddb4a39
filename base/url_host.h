// The hosts of URLs. Each function gives the host in its normal form.
#pragma once

#include <string>
#include <string_view>

#include "base/fallible.h"

namespace qmt::url_host {

// The host of a special scheme such as https: a domain or an IP address.
//
// A domain with a label beyond ASCII, or one that begins with "xn--", is processed as the URL
// standard asks of international domains: mapped, checked for joiners and right-to-left text, and
// not for hyphens or lengths. Characters newer than ICU's tables are refused.
Fallible<std::string> parse(std::string_view text);

// The host of any other scheme: an IPv6 address, or text that is only percent-encoded.
Fallible<std::string> parse_opaque(std::string_view text);

}  // namespace qmt::url_host
