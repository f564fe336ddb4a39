#pragma once

#include <atomic>
#include <memory>

#include <qmt/platform/Platform.h>

namespace qmt::test {

// Knows whether a platform still owes anyone a call: queued work, or the reply to a request, a
// prompt, a passkey ceremony or a lock.
class Activity {
 public:
  // Wraps the parts that take such calls.
  explicit Activity(platform::Platform& platform);

  bool isIdle() const { return *pending_ == 0; }
  // Calls owed, and of those the locks that are still waited for.
  int pending() const { return *pending_; }
  int lockWaits() const { return *waits_; }

 private:
  std::shared_ptr<std::atomic<int>> pending_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> waits_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace qmt::test
