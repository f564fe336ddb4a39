#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qmt::platform {

// To standard error, in one write, so that the lines of several threads do not mingle.
inline void writeSystemLog(std::string_view line) {
  const std::string whole = std::string(line) + '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace qmt::platform
