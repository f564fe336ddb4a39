// Where and when work runs. An exception that leaves queued work is reported and goes no further.
// Work that has not begun when the process exits is dropped.
#pragma once

#include <chrono>
#include <functional>

#include <qmt/export.h>

namespace qmt::platform {

using Work = std::function<void()>;

class QMT_API Queue {
 public:
  virtual ~Queue() = default;

  // Returns at once; the work never runs inside this call.
  virtual void async(Work work) = 0;
};

// Runs work in the order it came, on the one thread of the host's that calls runPending or
// runUntil. Completions arrive here, so a host that calls neither gets none.
class QMT_API MainQueue : public Queue {
 public:
  // Runs the work that is waiting now, and never blocks for more.
  virtual void runPending() = 0;

  // Runs work as it comes until `done` answers true or the limit has passed in real time, and
  // returns the last answer. `done` is asked after each piece of work and every few milliseconds.
  virtual bool runUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::milliseconds::max()) = 0;

  // For a host with an event loop of its own: `wake` is called, on any thread, whenever work is
  // waiting, and should make that loop call runPending.
  virtual void setWakeHandler(std::function<void()> wake) = 0;
};

class QMT_API Clock {
 public:
  virtual ~Clock() = default;

  // The calendar time, which the owner can set.
  virtual std::chrono::system_clock::time_point now() const = 0;

  // For lifetimes: never goes back, and goes on while the device sleeps.
  virtual std::chrono::nanoseconds uptime() const = 0;

  // Calls `fire` after the delay, on a thread that it must not hold up; see platform::after.
  virtual void schedule(std::chrono::nanoseconds delay, Work fire) = 0;
};

}  // namespace qmt::platform
