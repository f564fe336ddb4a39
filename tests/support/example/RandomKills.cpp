/*
 * Stops a host's process partway through a command, after a wait drawn at random from a measured
 * duration.
 */
#include "tests/support/example/RandomKills.h"

#include <thread>

namespace qmt::test {

void RandomKills::during(ExampleHost& host, const std::string& command,
                         std::chrono::nanoseconds length) {
  host.send(command);
  // With a length of 100 ms the wait lies between 0 and 110 ms.
  std::this_thread::sleep_for(length * std::uniform_real_distribution(0.0, 1.1)(random_));
  host.kill();
}

std::chrono::nanoseconds RandomKills::lengthOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::steady_clock::now() - start;
}

}  // namespace qmt::test
