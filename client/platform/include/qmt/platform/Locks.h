// Turns that the processes sharing a device's storage take, one at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <qmt/platform/Result.h>

namespace qmt::platform {

// A lock holds against every other holder of that name on the same storage: other processes, and
// other Locks objects of this one. It is not re-entrant, and it does not order the waiters.
class QMT_API Locks {
 public:
  // Lets go when destroyed, on any thread. Never null.
  class Held {
   public:
    virtual ~Held() = default;
  };

  using Taken = std::function<void(Result<std::unique_ptr<Held>, Status>)>;

  virtual ~Locks() = default;

  // A name is made of letters, digits and '-', at most 64 of them (kInvalidArgument otherwise).
  // Calls `taken` exactly once: inside this call when the lock is free or cannot be had at all;
  // otherwise, on a thread that it must not hold up, once the lock is free, with kBusy once
  // `patience` has passed on the platform's clock, or with kStorageFailure once the lock can no
  // longer be had at all. Neither the wait nor this call blocks a queue.
  virtual void lock(std::string name, std::chrono::nanoseconds patience, Taken taken) = 0;
};

}  // namespace qmt::platform
