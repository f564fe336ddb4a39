#pragma once

#include <filesystem>
#include <memory>

#include <sys/file.h>

#include <qmt/platform/Locks.h>
#include <qmt/platform/Queue.h>

#include "client/platform/linux/FailureRecord.h"
#include "client/platform/linux/Threads.h"

namespace qmt::platform {

// An advisory lock on a file of its own in the device folder's "locks" folder, which nothing
// ever removes: a removed file could be locked by two holders at once, through two inodes. A wait
// polls on a thread of its own, from a millisecond to twenty apart, and so ends soon after the
// holder lets go, and at once when it is stopped.
class FileLocks final : public Locks {
 public:
  // Takes the locks with `flock`, or with a stand-in that has its signature.
  using LockCall = int (*)(int descriptor, int operation);

  // The record gets the reason of every failure.
  FileLocks(const std::filesystem::path& deviceFolder, std::shared_ptr<Clock> clock,
            std::shared_ptr<FailureRecord> failures, LockCall lockCall = flock);

  void lock(std::string name, std::chrono::nanoseconds patience, Taken taken) override;

  // Ends the waits with kBusy.
  void shutDown() { waiters_.stop(); }

 private:
  struct Wait;

  const std::filesystem::path folder_;
  const std::shared_ptr<Clock> clock_;
  const std::shared_ptr<FailureRecord> failures_;
  const LockCall lockCall_;
  Threads waiters_;
};

}  // namespace qmt::platform
