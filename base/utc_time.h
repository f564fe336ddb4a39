#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/fallible.h"

namespace qmt {

// An instant, to the nanosecond, in any four-digit year; the Unix epoch by default.
struct UtcTime {
  std::chrono::sys_seconds seconds{};
  std::uint32_t nanoseconds = 0;  // a billion or more only within a leap second

  static UtcTime now();
  static UtcTime from(std::chrono::system_clock::time_point time);

  // RFC 3339, leniently: 'T', 't' or a blank before the time; then 'Z', 'z', "UTC" or an offset,
  // with blanks allowed around it.
  static Fallible<UtcTime> parse(std::string_view text);

  // "2024-05-06T07:08:09.250Z", with the shortest exact fraction of 0, 3, 6 or 9 digits.
  std::string rfc3339() const;
  // "2024-05-06 07:08:09.250 UTC", with the same fraction.
  std::string display() const;
  // "2024-05-06T07:08:09.000Z", always cut to three digits.
  std::string rfc3339_milliseconds() const;

  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

}  // namespace qmt
