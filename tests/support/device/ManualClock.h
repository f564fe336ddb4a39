#pragma once

#include <map>
#include <mutex>
#include <optional>

#include <qmt/platform/Queue.h>

namespace qmt::test {

// Time that stands still until it is told to move.
class ManualClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return start_ + uptime(); }
  std::chrono::nanoseconds uptime() const override;
  void schedule(std::chrono::nanoseconds delay, platform::Work fire) override;

  // Fires the timers that fall due, in order, on the calling thread.
  void advance(std::chrono::nanoseconds duration);
  std::optional<std::chrono::nanoseconds> timeToNextTimer() const;
  void dropTimers();

 private:
  const std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
  mutable std::mutex mutex_;
  std::chrono::nanoseconds uptime_{};
  std::multimap<std::chrono::nanoseconds, platform::Work> timers_;
};

}  // namespace qmt::test
