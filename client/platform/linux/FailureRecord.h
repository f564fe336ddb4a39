#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include <qmt/platform/Device.h>

namespace qmt::platform {

// The latest failure of a device's storage on the calling thread, which the parts that share the
// storage note and its Device tells. A statement fails on the thread that ran it, and each storage
// call that is not part of another clears the thread's note first, so a reason is that of the
// thread's current call or none, never another call's. What crosses threads, such as the end of a
// wait for a lock, must take the reason along itself.
//
// It also keeps, for all threads, which locks a wait for another process found held for too long,
// which spares the calls after it a wait of their own: see LockWait.
class FailureRecord {
 public:
  // Keeps a note of a held lock that came first in the call.
  void note(StorageFailure failure) {
    Note& note = noted();
    failure.held = failure.held || (note.record == serial_ && note.failure.held);
    note = {serial_, std::move(failure)};
  }

  // That the call's wait for a lock gave up, before the failure that it causes is noted.
  void noteHeld() {
    Note& note = noted();
    if (note.record != serial_) note = {serial_, {}};
    note.failure.held = true;
  }

  void clear() {
    if (noted().record == serial_) noted() = {};
  }

  StorageFailure last() const {
    const Note& note = noted();
    return note.record == serial_ ? note.failure : StorageFailure();
  }

  // A wait for the lock of that name that ran out, at an uptime of the platform's clock, until the
  // lock is found free. Shared with whoever watches for that.
  struct RunOut {
    RunOut(std::chrono::nanoseconds uptime, std::vector<pid_t> processes)
        : at(uptime), holders(std::move(processes)) {}
    const std::chrono::nanoseconds at;
    // The other processes that held a lock on it both as the wait began and then, in order; none
    // where the hold was this process's own, where none held it throughout, or where the system
    // does not tell.
    const std::vector<pid_t> holders;
    std::atomic<bool> freed = false;
  };

  std::shared_ptr<RunOut> noteRunOut(const std::string& lock, std::chrono::nanoseconds uptime,
                                     std::vector<pid_t> holders) {
    const std::lock_guard guard(mutex_);
    return runOuts_[lock] = std::make_shared<RunOut>(uptime, std::move(holders));
  }

  // The wait for that lock that ran out less than `span` before that uptime, while nobody has found
  // the lock free since; null where there is none.
  std::shared_ptr<const RunOut> heldSinceRunOut(const std::string& lock,
                                                std::chrono::nanoseconds span,
                                                std::chrono::nanoseconds uptime) const {
    const std::lock_guard guard(mutex_);
    const auto found = runOuts_.find(lock);
    if (found == runOuts_.end() || found->second->freed || uptime - found->second->at >= span) {
      return nullptr;
    }
    return found->second;
  }

 private:
  // One note a thread: a thread works with one device's storage at a time, and a note of another
  // record is none of this one's. A record is known by a number that no other record of the process
  // has, so a new one never finds a note of one that has gone.
  struct Note {
    std::uint64_t record = 0;
    StorageFailure failure;
  };
  static Note& noted() {
    thread_local Note note;
    return note;
  }

  inline static std::atomic<std::uint64_t> records_{0};
  const std::uint64_t serial_ = records_.fetch_add(1) + 1;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<RunOut>> runOuts_;  // the latest for each lock
};

}  // namespace qmt::platform
