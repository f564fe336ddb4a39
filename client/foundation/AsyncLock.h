// Mutual exclusion between flows, without blocking a thread, in one process or across several.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <qmt/platform/Locks.h>

#include "base/uuid.h"
#include "client/foundation/Result.h"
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

// Mutual exclusion between the flows of every process that shares the device's storage: this
// process's AsyncLock first, so that at most one of its flows waits for the others, then the
// platform's lock of the same name. The same lock orders this process's flows as AsyncLock does.
// Locks taken together are taken in one order: a user's before a store's.
//
//   const auto turn = co_await lockOfStore(identifier)->acquire();
//   if (!turn) co_return std::unexpected(turn.error());
class DeviceLock : public std::enable_shared_from_this<DeviceLock> {
 public:
  // Waits no longer for another process, which may have hung.
  static constexpr std::chrono::minutes kPatience{2};

  // Holds both until destroyed, on any thread; the platform's lock goes first. Keeps the lock, so
  // that a flow which asks for it meanwhile gets the same.
  class Guard {
   public:
    Guard(std::shared_ptr<const DeviceLock> lock, AsyncLock::Guard turn,
          std::unique_ptr<platform::Locks::Held> held)
        : lock_(std::move(lock)), turn_(std::move(turn)), held_(std::move(held)) {}

   private:
    std::shared_ptr<const DeviceLock> lock_;
    AsyncLock::Guard turn_;
    std::unique_ptr<platform::Locks::Held> held_;
  };

  explicit DeviceLock(std::string name) : name_(std::move(name)) {}

  // Hold it by std::shared_ptr. Fails with 103 when another process keeps the lock for longer than
  // kPatience, and with 104 when the platform cannot take it at all. Goes on as AsyncLock::acquire
  // does.
  Task<Result<Guard>> acquire();

 private:
  const std::string name_;
  AsyncLock turns_;
};

// Each lock is the same for as long as anyone holds the pointer. Every flow that reads a store's
// share and writes one back, or removes it, holds the store's lock meanwhile. An enrolment holds
// its user's from its decision to its last record, and an un-enrolment likewise, as does every
// other flow that writes the user's records: an addition of one credential to a user who holds the
// other, and the direct creates.
std::shared_ptr<DeviceLock> lockOfStore(const Uuid& storageIdentifier);
std::shared_ptr<DeviceLock> lockOfUser(const std::string& userId);

}  // namespace qmt
