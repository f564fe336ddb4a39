#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

#include <qmt/platform/Device.h>

namespace qmt::platform {

// The latest failure of a device's storage on the calling thread, which the parts that share the
// storage note and its Device tells. A statement fails on the thread that ran it, and each storage
// call that is not part of another clears the thread's note first, so a reason is that of the
// thread's current call or none, never another call's. What crosses threads, such as the end of a
// wait for a lock, must take the reason along itself.
//
// It also keeps, for all threads, when a wait for another process last ran out, which spares the
// calls after it a wait of their own: see LockWait.
class FailureRecord {
 public:
  void note(StorageFailure failure) { noted() = {serial_, std::move(failure)}; }

  void clear() {
    if (noted().record == serial_) noted() = {};
  }

  StorageFailure last() const {
    const Note& note = noted();
    return note.record == serial_ ? note.failure : StorageFailure();
  }

  // At that uptime of the platform's clock.
  void noteRunOut(std::chrono::nanoseconds uptime) { runOut_ = uptime.count(); }

  // Whether a wait ran out less than `span` before that uptime.
  bool ranOutWithin(std::chrono::nanoseconds span, std::chrono::nanoseconds uptime) const {
    const std::int64_t runOut = runOut_;
    return runOut != kNever && uptime.count() - runOut < span.count();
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

  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

  inline static std::atomic<std::uint64_t> records_{0};
  const std::uint64_t serial_ = records_.fetch_add(1) + 1;
  std::atomic<std::int64_t> runOut_{kNever};
};

}  // namespace qmt::platform
