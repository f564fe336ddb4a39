#pragma once

#include <atomic>
#include <memory>

#include <qmt/platform/Platform.h>

namespace qmt::test {

// Knows whether a platform still owes anyone a call: queued work, or the reply to a request, a
// prompt or a passkey ceremony.
class Activity {
 public:
  // Wraps the parts that take such calls.
  explicit Activity(platform::Platform& platform);

  bool isIdle() const { return *pending_ == 0; }

 private:
  std::shared_ptr<std::atomic<int>> pending_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace qmt::test
