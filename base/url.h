// Absolute URLs after the WHATWG URL Standard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fallible.h"

namespace qmt {

// A parsed URL. Every part is held in its normal form, which is ASCII.
class Url {
 public:
  // Parses UTF-8 text without a base URL, repairing what the standard repairs. The error is a
  // short reason that never quotes the text, such as "empty host".
  static Fallible<Url> parse(std::string_view text);

  // The serialization: "HTTPS://Example.com:443" gives "https://example.com/".
  std::string text() const;

  // In lower case, without the colon.
  const std::string& scheme() const { return scheme_; }
  // A domain, an IPv4 address, or an IPv6 address in brackets; empty when there is no host.
  std::string host() const { return host_.value_or(""); }
  // Absent when the URL names no port, or the default port of its scheme.
  std::optional<std::uint16_t> port() const { return port_; }
  // Percent-encoded and free of dot segments; at least "/" for http and https.
  const std::string& path() const { return path_; }

  friend bool operator==(const Url&, const Url&) = default;

 private:
  Url() = default;

  // Each of these takes text from which the scheme, the query and the fragment have been cut.
  Fallible<> parse_hierarchy(std::string_view text);
  Fallible<> parse_file_hierarchy(std::string_view text);
  Fallible<> parse_authority(std::string_view authority);

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace qmt
