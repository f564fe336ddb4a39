// Short ways to write bytes and to look at a Result in a test.
#pragma once

#include <string>

#include "qmt-lib/error.h"
#include "tests/support/services/must.h"

namespace qmt::test {

// Hex digits, with blanks anywhere between them.
inline Bytes hex(std::string digits) {
  std::erase(digits, ' ');
  return from_hex(digits).value();
}

// The error's text, or "ok".
template <class T, class E>
std::string outcome(const std::expected<T, E>& result) {
  return result ? "ok" : fmt::format("{}", result.error());
}

}  // namespace qmt::test
