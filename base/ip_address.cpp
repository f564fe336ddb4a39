/*
 * Brings IPv4 and IPv6 addresses into one normal spelling, and tells which domains have to be read
 * as IPv4. Texts are split at dots or colons, parsed into numbers and formatted anew; nullopt
 * stands for what does not parse. The IPv6 parser relies on the IPv4 normalizer for a dotted
 * ending.
 */
#include "base/ip_address.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "base/scan.h"

namespace qmt {
namespace {

constexpr std::size_t kIpv4Bytes = 4;
constexpr std::size_t kIpv6Pieces = 8;

using Pieces = std::vector<std::uint16_t>;

std::vector<std::string_view> labels_of(std::string_view domain) {
  if (domain.ends_with('.')) domain.remove_suffix(1);
  return split(domain, ".");
}

std::optional<std::uint32_t> parse_ipv4_number(std::string_view text) {
  // A bare prefix counts as zero; the next line would try to parse the empty rest.
  if (text == "0x") return 0;
  if (text.starts_with("0x")) return parse_unsigned<std::uint32_t>(text.substr(2), 16);
  return parse_unsigned<std::uint32_t>(text, text.starts_with('0') ? 8 : 10);
}

// The IPv4 address that may end an IPv6 one must be in its normal form already.
bool append_embedded_ipv4(Pieces& pieces, std::string_view text) {
  if (normalize_ipv4(text) != text) return false;
  const auto bytes = split(text, ".");
  for (std::size_t i = 0; i < kIpv4Bytes; i += 2) {
    const std::uint32_t piece =
        *parse_ipv4_number(bytes[i]) << 8 | *parse_ipv4_number(bytes[i + 1]);
    pieces.push_back(static_cast<std::uint16_t>(piece));
  }
  return true;
}

// Any number of pieces between single colons.
std::optional<Pieces> parse_pieces(std::string_view text) {
  Pieces pieces;
  // Either side of a "::" may be empty. A wholly empty address ends here too, and is then refused
  // for not having eight pieces.
  if (text.empty()) return pieces;
  const auto groups = split(text, ":");
  for (const std::string_view& group : groups) {
    // What is not one to four hex digits can only be a dotted address in last place. Comparing the
    // addresses of the elements, not their texts, tells which group is last.
    if (const auto piece = parse_unsigned<std::uint16_t>(group, 16); piece && group.size() <= 4) {
      pieces.push_back(*piece);
    } else if (&group != &groups.back() || !append_embedded_ipv4(pieces, group)) {
      return std::nullopt;
    }
  }
  return pieces;
}

std::optional<Pieces> parse_ipv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  const std::string_view before_gap = text.substr(0, gap);
  auto pieces = parse_pieces(before_gap);
  if (!pieces) return std::nullopt;
  if (gap == std::string_view::npos) return pieces->size() == kIpv6Pieces ? pieces : std::nullopt;

  const auto tail = parse_pieces(text.substr(gap + 2));
  // The gap must stand for at least one piece, so eight written ones are too many. A dotted
  // address may end only the whole text, not the part before the gap.
  if (!tail || before_gap.contains('.') || pieces->size() + tail->size() >= kIpv6Pieces) {
    return std::nullopt;
  }
  // Growing the vector appends the gap's zeros: for "1::2" it goes from 1 piece to 7, and the tail
  // makes 8.
  pieces->resize(kIpv6Pieces - tail->size());
  pieces->insert(pieces->end(), tail->begin(), tail->end());
  return pieces;
}

std::string join_pieces(std::span<const std::uint16_t> pieces) {
  return fmt::format("{:x}", fmt::join(pieces, ":"));
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  const std::string_view last = labels_of(domain).back();
  // "0x" alone passes, in line with `parse_ipv4_number`, which reads it as zero.
  if (last.starts_with("0x")) return last.find_first_not_of("0123456789abcdef", 2) == last.npos;
  return !last.empty() && last.find_first_not_of("0123456789") == last.npos;
}

std::optional<std::string> normalize_ipv4(std::string_view text) {
  const auto labels = labels_of(text);
  if (labels.size() > kIpv4Bytes) return std::nullopt;

  std::uint64_t address = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Each label but the last fills one byte. For "0x7f.1" this is 8 and then 24, so the address
    // is 127 << 24 | 1.
    const std::size_t bits = 8 * (i + 1 == labels.size() ? kIpv4Bytes - i : 1);
    const auto number = parse_ipv4_number(labels[i]);
    // Widened first, because a single label has 32 bits, and shifting a 32-bit number by 32 is
    // undefined.
    if (!number || std::uint64_t{*number} >> bits != 0) return std::nullopt;
    address = address << bits | *number;
  }
  return fmt::format("{}.{}.{}.{}", address >> 24, address >> 16 & 0xff, address >> 8 & 0xff,
                     address & 0xff);
}

std::optional<std::string> normalize_ipv6(std::string_view text) {
  const auto pieces = parse_ipv6(text);
  if (!pieces) return std::nullopt;

  // The first of the longest runs of zeros becomes the gap; a single zero never does.
  for (std::ptrdiff_t length = kIpv6Pieces; length >= 2; --length) {
    // 1:0:0:2:0:0:0:3 matches at length 3 and gives "1:0:0:2::3". Eight zeros leave both sides
    // empty, which gives "::".
    const auto zeros = std::search_n(pieces->begin(), pieces->end(), length, 0);
    if (zeros != pieces->end()) {
      return join_pieces({pieces->begin(), zeros}) +
             "::" + join_pieces({zeros + length, pieces->end()});
    }
  }
  return join_pieces(*pieces);
}

}  // namespace qmt
