#include "base/url_host.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include <unicode/uidna.h>

#include "base/handle.h"
#include "base/ip_address.h"
#include "base/percent_encoding.h"
#include "base/scan.h"
#include "base/text.h"

namespace qmt::url_host {
namespace {

using namespace std::string_view_literals;

bool is_forbidden_in_host(char character) { return "\0\t\n\r #/:<>?@[\\]^|"sv.contains(character); }

bool is_forbidden_in_domain(char character) {
  return is_forbidden_in_host(character) || static_cast<std::uint8_t>(character) < 0x20 ||
         character == '%' || character == '\x7f';
}

bool is_ascii(char character) { return static_cast<std::uint8_t>(character) < 0x80; }

// What a URL does not require of an international domain, though a registry would: rules on
// hyphens and lengths, and labels that are not empty.
constexpr std::uint32_t kUncheckedErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Made once; ICU allows one converter to serve any number of threads at once. Null when ICU's
// tables cannot be loaded.
const UIDNA* converter() {
  static const Handle<UIDNA, uidna_close> converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    Handle<UIDNA, uidna_close> made(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return converter.get();
}

// The whole domain at once, since the rules for right-to-left text look at all its labels.
Fallible<std::string> domain_to_ascii(std::string_view domain) {
  std::string lower = ascii_lower(domain);
  const bool encoded = lower.starts_with("xn--") || lower.contains(".xn--");
  if (std::ranges::all_of(domain, is_ascii) && !encoded) return lower;
  // ICU would take a NUL for a character like any other, and then refuse something else.
  if (domain.contains('\0')) return fail("invalid domain character");
  const UIDNA* idna = converter();
  constexpr std::size_t kLongest = std::numeric_limits<std::int32_t>::max() / 8;
  if (!idna || domain.size() > kLongest) return fail("invalid international domain name");

  std::string ascii(domain.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               ascii.data(), static_cast<int32_t>(ascii.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      ascii.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kUncheckedErrors) != 0) break;
    ascii.resize(static_cast<std::size_t>(length));
    return ascii;
  }
  return fail("invalid international domain name");
}

Fallible<std::string> parse_bracketed(std::string_view text) {
  const auto address =
      text.ends_with(']') ? normalize_ipv6(text.substr(1, text.size() - 2)) : std::nullopt;
  if (!address) return fail("invalid IPv6 address");
  return fmt::format("[{}]", *address);
}

}  // namespace

Fallible<std::string> parse(std::string_view text) {
  if (text.starts_with('[')) return parse_bracketed(text);

  const std::string domain = QMT_TRY(domain_to_ascii(percent::decode(text)));
  if (domain.empty()) return fail("empty host");
  if (std::ranges::any_of(domain, is_forbidden_in_domain)) return fail("invalid domain character");
  if (!ends_in_a_number(domain)) return domain;

  const auto address = normalize_ipv4(domain);
  if (!address) return fail("invalid IPv4 address");
  return *address;
}

Fallible<std::string> parse_opaque(std::string_view text) {
  if (text.starts_with('[')) return parse_bracketed(text);
  if (std::ranges::any_of(text, is_forbidden_in_host)) return fail("invalid domain character");
  return percent::encode(text);
}

}  // namespace qmt::url_host
