// What a fuzz target defines. Beside what the sanitizers see, two things are findings: a failed
// GoogleTest expectation, and an exception that the library catches but did not mean to throw.
#pragma once

#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "base/bytes.h"
#include "fuzz/input.h"

namespace qmt::fuzz {

// Honest inputs, made anew for each run. A fixed part that `run` never reads may offer the mutator
// JSON members that honest inputs lack.
std::vector<Input> seeds();

// Whether the library accepted the input. It must accept every seed, or the target has stopped
// reaching the code that it was written for.
bool run(Parts parts);

inline std::string part(ByteView bytes) { return std::string(text_of(bytes)); }

// While one lives, exceptions on its thread are no findings: the stand-in services refuse by them.
class ExceptionsAllowed {
 public:
  ExceptionsAllowed();
  ExceptionsAllowed(const ExceptionsAllowed&) = delete;
  ExceptionsAllowed& operator=(const ExceptionsAllowed&) = delete;
  ~ExceptionsAllowed();
};

}  // namespace qmt::fuzz
