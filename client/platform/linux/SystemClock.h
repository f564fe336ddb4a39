/*
 * Tells the time and runs delayed work on one background thread, which the first schedule starts.
 * After shutDown, pending work is dropped and new work ignored.
 */
#pragma once

#include <memory>

#include <qmt/platform/Queue.h>

#include "client/platform/linux/Threads.h"

namespace qmt::platform {

class SystemClock final : public Clock {
 public:
  SystemClock();

  std::chrono::system_clock::time_point now() const override;
  std::chrono::nanoseconds uptime() const override;
  void schedule(std::chrono::nanoseconds delay, Work fire) override;

  void shutDown();

 private:
  struct Timers;

  std::shared_ptr<Timers> timers_;
  Threads thread_;
};

}  // namespace qmt::platform
