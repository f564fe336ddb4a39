#include "base/url.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/percent_encoding.h"
#include "base/scan.h"
#include "base/text.h"
#include "base/url_host.h"

namespace qmt {
namespace {

// What each part percent-encodes besides control characters and bytes beyond ASCII.
constexpr std::string_view kFragmentReserved = " \"<>`";
constexpr std::string_view kQueryReserved = " \"#<>";
constexpr std::string_view kSpecialQueryReserved = " \"#<>'";
constexpr std::string_view kPathReserved = " \"#<>?`{}";
constexpr std::string_view kUserInfoReserved = " \"#<>?`{}/:;=@[\\]^|";

constexpr std::string_view kFile = "file";

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return scheme == kFile || default_port(scheme); }

std::string_view slashes_of(std::string_view scheme) { return is_special(scheme) ? "/\\" : "/"; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme(std::string_view text) {
  const auto is_allowed = [](char c) {
    return is_letter(c) || std::string_view("0123456789+-.").contains(c);
  };
  return !text.empty() && is_letter(text.front()) && std::ranges::all_of(text, is_allowed);
}

bool is_drive_letter(std::string_view text) {
  return text.size() == 2 && is_letter(text[0]) && (text[1] == ':' || text[1] == '|');
}

// Drops blanks and control characters at both ends, and tabs and line breaks anywhere.
std::string without_white_space(std::string_view text) {
  const auto is_blank = [](char c) { return static_cast<std::uint8_t>(c) <= ' '; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  std::string cleaned(text);
  std::erase_if(cleaned, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return cleaned;
}

// Ends `text` before the delimiter at `position`, if there is one, and returns what followed it.
std::optional<std::string_view> cut(std::string_view& text, std::size_t position) {
  if (position == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(position + 1);
  text = text.substr(0, position);
  return rest;
}

// Takes the start of `text` up to `position`, or all of it.
std::string_view take(std::string_view& text, std::size_t position) {
  const std::string_view taken = text.substr(0, position);
  text.remove_prefix(taken.size());
  return taken;
}

// The colons of an IPv6 address stand in brackets.
std::size_t find_port_colon(std::string_view authority) {
  return authority.find(':', authority.starts_with('[') ? authority.find(']') : 0);
}

// 1 for ".", 2 for "..", however they are encoded; 0 for any other segment.
std::size_t dots_of(std::string_view segment) {
  const std::string decoded = percent::decode(segment);
  return decoded == "." || decoded == ".." ? decoded.size() : 0;
}

std::string normalize_path(std::string_view text, std::string_view scheme) {
  if (text.empty()) return is_special(scheme) ? "/" : "";
  if (slashes_of(scheme).contains(text.front())) text.remove_prefix(1);

  std::vector<std::string> segments;
  // Nothing climbs above the drive of a file URL.
  const auto is_at_drive = [&] {
    return scheme == kFile && segments.size() == 1 && is_drive_letter(segments.front());
  };
  const auto given = split(text, slashes_of(scheme));
  for (const std::string_view segment : given) {
    const std::size_t dots = dots_of(segment);
    if (dots == 0) {
      segments.push_back(percent::encode(segment, kPathReserved));
      if (is_at_drive()) segments.front().back() = ':';
    } else if (dots == 2 && !segments.empty() && !is_at_drive()) {
      segments.pop_back();
    }
  }
  if (dots_of(given.back()) != 0) segments.emplace_back();
  return fmt::format("/{}", fmt::join(segments, "/"));
}

}  // namespace

Fallible<Url> Url::parse(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("URLs more than 4 GB are not supported");
  }
  const std::string cleaned = without_white_space(text);
  std::string_view scheme = cleaned;
  auto rest = cut(scheme, scheme.find(':'));
  if (!rest || !is_scheme(scheme)) return fail("relative URL without a base");

  Url url;
  url.scheme_ = ascii_lower(scheme);
  if (const auto fragment = cut(*rest, rest->find('#'))) {
    url.fragment_ = percent::encode(*fragment, kFragmentReserved);
  }
  if (const auto query = cut(*rest, rest->find('?'))) {
    url.query_ =
        percent::encode(*query, is_special(url.scheme_) ? kSpecialQueryReserved : kQueryReserved);
  }
  QMT_TRY(url.scheme_ == kFile ? url.parse_file_hierarchy(*rest) : url.parse_hierarchy(*rest));
  return url;
}

Fallible<> Url::parse_hierarchy(std::string_view text) {
  const std::string_view slashes = slashes_of(scheme_);
  const bool special = is_special(scheme_);
  if (special || text.starts_with("//")) {
    take(text, special ? text.find_first_not_of(slashes) : 2);
    QMT_TRY(parse_authority(take(text, text.find_first_of(slashes))));
  }
  const bool is_opaque = !host_ && !text.starts_with('/');
  path_ = is_opaque ? percent::encode(text) : normalize_path(text, scheme_);
  return {};
}

Fallible<> Url::parse_file_hierarchy(std::string_view text) {
  const std::string_view slashes = slashes_of(scheme_);
  host_ = "";
  if (text.size() >= 2 && slashes.contains(text[0]) && slashes.contains(text[1])) {
    text.remove_prefix(2);
    const std::string_view host = text.substr(0, text.find_first_of(slashes));
    if (!host.empty() && !is_drive_letter(host)) {
      host_ = QMT_TRY(url_host::parse(take(text, host.size())));
      if (host_ == "localhost") host_ = "";
    }
  }
  path_ = normalize_path(text, scheme_);
  return {};
}

Fallible<> Url::parse_authority(std::string_view authority) {
  std::string_view host = authority;
  if (std::string_view user = authority; const auto after = cut(user, user.rfind('@'))) {
    password_ = percent::encode(cut(user, user.find(':')).value_or(""), kUserInfoReserved);
    username_ = percent::encode(user, kUserInfoReserved);
    host = *after;
  }
  const std::string_view port = cut(host, find_port_colon(host)).value_or("");
  if (host.empty() && !authority.empty()) return fail("empty host");
  host_ = QMT_TRY(is_special(scheme_) ? url_host::parse(host) : url_host::parse_opaque(host));

  if (port.empty()) return {};
  port_ = parse_unsigned<std::uint16_t>(port);
  if (!port_) return fail("invalid port number");
  if (port_ == default_port(scheme_)) port_.reset();
  return {};
}

std::string Url::text() const {
  std::string text = scheme_ + ':';
  if (host_) {
    text += "//" + username_;
    if (!password_.empty()) text += ':' + password_;
    if (!username_.empty() || !password_.empty()) text += '@';
    text += *host_;
    if (port_) text += fmt::format(":{}", *port_);
  } else if (path_.starts_with("//")) {
    text += "/.";  // or the path would read back as a host
  }
  text += path_;
  if (query_) text += '?' + *query_;
  if (fragment_) text += '#' + *fragment_;
  return text;
}

}  // namespace qmt
