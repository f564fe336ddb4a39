// A fuzzer's input is a set of named byte strings. It carries the keys that it was made with, so a
// finding replays in a process that has made others.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qmt::fuzz {

// A name holds no white space.
using Parts = std::map<std::string, std::string>;

struct Input {
  Parts varied;  // what the fuzzer changes
  Parts fixed;   // what it hands on untouched

  // Each part is a line "varied NAME SIZE" or "fixed NAME SIZE", its bytes and a line feed.
  std::string encode() const;
  // Empty for anything else.
  static Input decode(std::string_view file);

  Parts all() const;
};

}  // namespace qmt::fuzz
