#pragma once

#include <chrono>
#include <functional>
#include <random>
#include <string>

#include "tests/support/example/ExampleHost.h"

namespace qmt::test {

// Kills of qmt-example at random moments of a command, spread over the time that the command has
// just been seen to take, and a little beyond.
class RandomKills {
 public:
  // Sends the command and kills the host at a moment between 0 and 1.1 times `length`.
  void during(ExampleHost& host, const std::string& command, std::chrono::nanoseconds length);

  static std::chrono::nanoseconds lengthOf(const std::function<void()>& work);

 private:
  std::mt19937 random_{std::random_device()()};
};

}  // namespace qmt::test
