#pragma once

#include <memory>

#include <qmt/platform/Queue.h>

#include "client/platform/linux/Threads.h"

namespace qmt::platform {

// The global queue. It starts a thread only when all that it has are busy.
class ThreadPool final : public Queue {
 public:
  static constexpr std::size_t kMaxThreads = 8;

  ThreadPool();

  void async(Work work) override;
  void shutDown();

 private:
  struct State;

  std::shared_ptr<State> state_;
  Threads threads_;
};

}  // namespace qmt::platform
