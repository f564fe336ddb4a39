#include "client/platform/linux/HostMainQueue.h"

#include "client/platform/RunGuarded.h"

namespace qmt::platform {
namespace {

using std::chrono::milliseconds;

// Other threads can end a wait too, and they do not say when.
constexpr milliseconds kPollInterval{5};

}  // namespace

void HostMainQueue::async(Work work) {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  waiting_.push_back(std::move(work));
  Work wake = wake_;
  lock.unlock();
  arrived_.notify_one();
  if (wake) runGuarded(std::move(wake));
}

void HostMainQueue::runPending() {
  std::unique_lock lock(mutex_);
  const std::size_t count = waiting_.size();
  lock.unlock();
  for (std::size_t i = 0; i < count; ++i) runNext(milliseconds::zero());
}

bool HostMainQueue::runUntil(const std::function<bool()>& done, milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    // Compared in milliseconds, since the greatest limit overflows any finer unit.
    const auto spent = duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    if (spent >= limit) return false;
    runNext(std::min(limit - spent, kPollInterval));
  }
  return true;
}

void HostMainQueue::setWakeHandler(std::function<void()> wake) {
  Work other = wake;
  std::unique_lock lock(mutex_);
  wake_.swap(other);
  const bool isWaiting = !waiting_.empty();
  lock.unlock();
  if (isWaiting && wake) runGuarded(std::move(wake));
}

void HostMainQueue::shutDown() {
  std::deque<Work> dropped;
  const std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(waiting_);
}

// Work leaves the queue one piece at a time, so the order holds when work itself runs the queue.
void HostMainQueue::runNext(milliseconds patience) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, patience, [&] { return !waiting_.empty(); })) return;
  Work work = std::move(waiting_.front());
  waiting_.pop_front();
  lock.unlock();
  runGuarded(std::move(work));
}

}  // namespace qmt::platform
