#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include <qmt/platform/Queue.h>

namespace qmt::platform {

// Linux has no main loop of its own, so this queue only holds work until the host runs it.
class HostMainQueue final : public MainQueue {
 public:
  void async(Work work) override;
  void runPending() override;
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override;
  void setWakeHandler(std::function<void()> wake) override;

  void shutDown();

 private:
  void runNext(std::chrono::milliseconds patience);

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Work> waiting_;
  std::function<void()> wake_;
  bool closed_ = false;
};

}  // namespace qmt::platform
