// The folder that holds all of a device's data. Its permissions are what guards the keys.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <qmt/platform/Queue.h>

#include "base/fallible.h"
#include "client/platform/linux/FailureRecord.h"

namespace qmt::platform {

// The application's folder under the user's data directory; empty when the user has no home.
std::filesystem::path defaultDeviceFolder(std::string_view bundleId);

// "cannot `action` `path`: " and the reason that errno gives, which must still be the failed
// call's.
std::unexpected<std::string> systemFailure(std::string_view action,
                                           const std::filesystem::path& path);

// Called on the thread of each LockWait of the process, once as it begins. The library sets none; a
// test that sets one learns the moment that another process holds the storage back, without
// waiting for it, and how many waits an operation makes.
void observeLockWaits(void (*observer)());

// One wait for a lock that another process holds on the device folder or its database, for ten
// seconds on the platform's clock at most. Once a wait has run out, the holder has stopped, and
// would stop every later call of the operation for as long again. So for the next ten seconds, on
// any thread and for any user, a call that finds the lock held costs:
// - a glance of 20 ms of real time at most, and then gives up, while nobody has found the lock
//   free since and every other process that held a lock on it both as the wait began and as it
//   ran out still holds one (where the hold was this process's own, where no other process held
//   it throughout, or where the system did not tell who held it, the first alone);
// - a wait as usual, up to ten seconds, once the holder has been found gone: where the lock has
//   been found free since, or is held by others alone, as by a neighbour who took it as the
//   stopped holder let go, also where that is found during the glance or as it ends.
// A clock timer looks for a free lock every millisecond, through `isFree`, which tells without
// waiting and without keeping it whether nobody holds the lock now. So a stopped holder costs an
// operation one wait, and a holder that lets go within a wait makes no call fail, unless the same
// process takes the lock again less than a millisecond later and keeps it for longer than the
// glance. Who holds the lock, the system's table of locks tells, which names a file by its
// device and inode. Where that device is not the one that stat gives, as on some layered or
// subdivided file systems, nobody is named, and a neighbour who takes the lock straight from the
// stopped holder and keeps it beyond the glance makes calls fail for those ten seconds. Belongs to
// the waiting thread; `lock` names the lock within the record, and is the path
// of the folder or file that is locked.
class LockWait {
 public:
  LockWait(Clock& clock, FailureRecord& failures, std::string lock, std::function<bool()> isFree)
      : clock_(clock), failures_(failures), lock_(std::move(lock)), isFree_(std::move(isFree)) {}
  LockWait(const LockWait&) = delete;
  LockWait& operator=(const LockWait&) = delete;

  // Asked each time that the lock is found held: whether to look again after a pause.
  bool goesOn();

 private:
  bool stillHeld(const FailureRecord::RunOut& runOut) const;

  Clock& clock_;
  FailureRecord& failures_;
  const std::string lock_;
  const std::function<bool()> isFree_;
  std::shared_ptr<std::atomic<bool>> expired_;            // once the first pause is due
  std::vector<pid_t> begunWith_;                          // the other holders as the wait began
  std::shared_ptr<const FailureRecord::RunOut> glanced_;  // the hold that a glancing wait finds
  std::chrono::steady_clock::time_point glanceEnds_;
  bool over_ = false;
};

// Makes sure that the file and its folder exist and are open to this user alone. Refuses a folder
// that is someone else's or shared, like /tmp. A missing file is written by `fill` under another
// name and then moved into place, so it is never seen half made, and an empty one is damage. A
// journal left beside a missing file first goes aside, as moveAside puts it, with the label
// "orphaned". Meanwhile it holds a lock on the folder, and fails when a LockWait for that gives up.
Fallible<> preparePrivateFile(const std::filesystem::path& file, Clock& clock,
                              FailureRecord& failures,
                              const std::function<Fallible<>(const std::filesystem::path&)>& fill);

// Renames the file, and the journal beside it, to names that no file has yet: the file's own name,
// `label` and, where either name is taken, a number. When the journal cannot be moved, the file
// goes back beside it; a journal without its file goes alone. Holds the folder's lock meanwhile,
// as above. Gives the file's new name.
Fallible<std::filesystem::path> moveAside(const std::filesystem::path& file, std::string_view label,
                                          Clock& clock, FailureRecord& failures);

}  // namespace qmt::platform
