#include "client/foundation/AsyncLock.h"

#include <deque>
#include <mutex>

namespace qmt {

struct AsyncLock::Line {
  std::mutex mutex;
  bool held = false;
  std::deque<std::shared_ptr<detail::TaskState<Guard>>> waiters;
};

AsyncLock::AsyncLock() : line_(std::make_shared<Line>()) {}

Task<AsyncLock::Guard> AsyncLock::acquire() {
  const auto state = std::make_shared<detail::TaskState<Guard>>();
  const std::scoped_lock lock(line_->mutex);
  if (std::exchange(line_->held, true)) {
    line_->waiters.push_back(state);
  } else {
    state->value.emplace(Guard(line_));
    state->finish();
  }
  return Task(state);
}

AsyncLock::Guard::~Guard() {
  if (!line_) return;
  std::unique_lock lock(line_->mutex);
  if (line_->waiters.empty()) {
    line_->held = false;
    return;
  }
  auto next = std::move(line_->waiters.front());
  line_->waiters.pop_front();
  lock.unlock();

  next->value.emplace(Guard(std::move(line_)));
  detail::finishLater(std::move(next));
}

}  // namespace qmt
