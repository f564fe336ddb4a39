/*
 * Keeps timers sorted by due time and runs them as advance moves the uptime, with the mutex
 * released during each one so that it may use the clock itself.
 */
#include "tests/support/device/ManualClock.h"

namespace qmt::test {

using std::chrono::nanoseconds;

nanoseconds ManualClock::uptime() const {
  const std::lock_guard lock(mutex_);
  return uptime_;
}

void ManualClock::schedule(nanoseconds delay, platform::Work fire) {
  const std::lock_guard lock(mutex_);
  timers_.emplace(uptime_ + delay, std::move(fire));
}

void ManualClock::advance(nanoseconds duration) {
  std::unique_lock lock(mutex_);
  const nanoseconds end = uptime_ + duration;
  // From 0 with timers at 3 s and 5 s, advancing 4 s fires the first at 3 s and stops at 4 s. If
  // that timer schedules another 1 s ahead, it falls due at 4 s and fires too.
  while (!timers_.empty() && timers_.begin()->first <= end) {
    auto timer = timers_.extract(timers_.begin());
    uptime_ = std::max(uptime_, timer.key());
    lock.unlock();
    timer.mapped()();
    // Destroys the work while unlocked, as its captures may call back into the clock.
    timer = {};
    lock.lock();
  }
  uptime_ = end;
}

std::optional<nanoseconds> ManualClock::timeToNextTimer() const {
  const std::lock_guard lock(mutex_);
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first - uptime_;
}

void ManualClock::dropTimers() {
  // Declared before the lock, so the dropped work is destroyed after the mutex is released.
  decltype(timers_) dropped;
  const std::lock_guard lock(mutex_);
  dropped.swap(timers_);
}

}  // namespace qmt::test
