#include "base/url_host.h"

#include <algorithm>
#include <optional>

#include <idn2.h>
#include <unictype.h>
#include <unistr.h>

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

std::optional<std::string> convert(const std::string& label, int processing) {
  char* converted = nullptr;
  const int status = idn2_to_ascii_8z(label.c_str(), &converted, processing);
  const Handle<char, idn2_free> owner(converted);
  if (status != IDN2_OK) return std::nullopt;
  return converted;
}

// Transitional processing maps sharp s, final sigma and the joiners to another host, and libidn2
// then leaves out the rules for right-to-left text. Without those it gives the same result.
bool needs_nontransitional(std::uint32_t character) {
  const int direction = uc_bidi_class(character);
  return U"\u00df\u03c2\u200c\u200d"sv.contains(character) || direction == UC_BIDI_R ||
         direction == UC_BIDI_AL || direction == UC_BIDI_AN;
}

bool may_be_transitional(const std::string& label) {
  std::uint32_t* decoded = nullptr;
  if (idn2_to_unicode_8z4z(label.c_str(), &decoded, 0) != IDN2_OK) return false;
  const Handle<std::uint32_t, idn2_free> owner(decoded);
  return std::none_of(decoded, decoded + u32_strlen(decoded), needs_nontransitional);
}

Fallible<std::string> label_to_ascii(std::string_view text) {
  const std::string label = ascii_lower(text);
  if (std::ranges::all_of(label, is_ascii) && !label.starts_with("xn--")) return label;
  // libidn2 would stop at a NUL and vouch for the part before it.
  if (label.contains('\0')) return fail("invalid domain character");

  if (auto ascii = convert(label, IDN2_NONTRANSITIONAL)) return std::move(*ascii);

  // URLs also allow symbols, which libidn2 admits in transitional processing alone. The result is
  // checked too, since a few symbols map to right-to-left letters.
  auto ascii = convert(label, IDN2_TRANSITIONAL);
  if (ascii && may_be_transitional(label) && may_be_transitional(*ascii)) return std::move(*ascii);
  return fail("invalid international domain name");
}

// Label by label, so that libidn2's rules on hyphens and length spare the plain ASCII ones.
Fallible<std::string> domain_to_ascii(std::string_view domain) {
  std::string ascii;
  for (const std::string_view label : split(domain, ".")) {
    ascii += QMT_TRY(label_to_ascii(label));
    ascii += '.';
  }
  ascii.pop_back();
  return ascii;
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
