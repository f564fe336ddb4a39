/*
 * Reads the wall clock and the time since boot, and fires delayed work from a single thread that
 * sleeps until the earliest entry is due. The timers are shared with that thread, which may
 * outlive the clock.
 */
#include "client/platform/linux/SystemClock.h"

#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>

#include "client/platform/RunGuarded.h"

namespace qmt::platform {

using std::chrono::steady_clock;

struct SystemClock::Timers {
  void serve(const std::stop_token& stop) {
    std::unique_lock lock(mutex);
    // The wait also returns true on a stop while entries remain, hence the second test: what is
    // still due is not fired.
    while (changed.wait(lock, stop, [&] { return !due.empty(); }) && !stop.stop_requested()) {
      const auto first = due.begin()->first;
      if (steady_clock::now() < first) {
        // Also woken by an earlier entry: while it waits for one due in 10 s, one due in 3 s ends
        // the wait, and the loop starts over with that.
        changed.wait_until(lock, stop, first,
                           [&] { return due.empty() || due.begin()->first < first; });
        continue;
      }
      Work fire = std::move(due.extract(due.begin()).mapped());
      // Unlocked while the work runs, so that it can call schedule itself.
      lock.unlock();
      runGuarded(std::move(fire));
      lock.lock();
    }
  }

  std::mutex mutex;
  std::condition_variable_any changed;
  std::multimap<steady_clock::time_point, Work> due;
  bool served = false;
};

SystemClock::SystemClock() : timers_(std::make_shared<Timers>()) {}

std::chrono::system_clock::time_point SystemClock::now() const {
  return std::chrono::system_clock::now();
}

// The steady clock stands still in suspend, and a proof of presence must not survive the night.
std::chrono::nanoseconds SystemClock::uptime() const {
  timespec time{};
  clock_gettime(CLOCK_BOOTTIME, &time);
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

void SystemClock::schedule(std::chrono::nanoseconds delay, Work fire) {
  const std::lock_guard lock(timers_->mutex);
  if (thread_.stopped()) return;
  if (!timers_->served) {
    thread_.start([timers = timers_](const std::stop_token& stop) { timers->serve(stop); });
    timers_->served = true;
  }
  timers_->due.emplace(steady_clock::now() + delay, std::move(fire));
  timers_->changed.notify_one();
}

void SystemClock::shutDown() {
  thread_.stop();
  // Declared before the lock and so destroyed after it is released: the destructors of dropped
  // work run without the mutex.
  decltype(timers_->due) dropped;
  const std::lock_guard lock(timers_->mutex);
  dropped.swap(timers_->due);
}

}  // namespace qmt::platform
