// Mutual exclusion between flows, without blocking a thread.
#pragma once

#include <memory>

#include "client/foundation/Task.h"

namespace qmt {

// Flows get the lock in the order in which they asked for it. It is not re-entrant: a flow that
// holds it must not await one that takes it. A flow lets go before its completion runs, so a
// completion may start the next.
//
//   const auto turn = co_await lock_.acquire();
class AsyncLock {
  struct Line;

 public:
  // Holds the lock until it is destroyed, on any thread. May outlive the AsyncLock.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

   private:
    friend AsyncLock;
    explicit Guard(std::shared_ptr<Line> line) : line_(std::move(line)) {}

    std::shared_ptr<Line> line_;
  };

  AsyncLock();

  // Synchronous when the lock is free; after a wait the flow goes on on the main queue.
  Task<Guard> acquire();

 private:
  std::shared_ptr<Line> line_;
};

}  // namespace qmt
