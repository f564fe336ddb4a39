/*
 * Takes an exclusive flock on a file named after the lock and hands on an object that unlocks it
 * when destroyed. The first attempt runs on the caller's thread, and its outcome is told there
 * unless another holder is in the way. A busy lock leads to a wait that a polling thread and a
 * timer on the clock share and race to end. Whichever comes first takes the callback out under the
 * wait's mutex, so the caller hears once.
 */
#include "client/platform/linux/FileLocks.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "client/platform/linux/DeviceFolder.h"

namespace qmt::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLongestName = 64;
constexpr auto kFirstPause = 1ms;
constexpr auto kLongestPause = 20ms;

// Neither a slash nor a dot gets in, so the name cannot lead out of the locks folder.
bool isName(const std::string& name) {
  return !name.empty() && name.size() <= kLongestName && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Unlocks before it closes: a child forked meanwhile shares the open file, and would keep the
// lock for as long as it lives.
void letGo(int descriptor) {
  flock(descriptor, LOCK_UN);
  close(descriptor);
}

class HeldFile final : public Locks::Held {
 public:
  explicit HeldFile(int descriptor) : descriptor_(descriptor) {}
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() override { letGo(descriptor_); }

 private:
  int descriptor_;
};

Result<std::unique_ptr<Locks::Held>, Status> heldThrough(int descriptor) {
  return std::unique_ptr<Locks::Held>(std::make_unique<HeldFile>(descriptor));
}

// flock ties a lock to the open file, not to the process, so a fresh open for each call makes two
// callers within this process exclude each other too.
int openFile(const std::filesystem::path& file) {
  return open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

Fallible<> makeEmptyFile(const std::filesystem::path& file) {
  const int descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) return systemFailure("make", file);
  close(descriptor);
  return {};
}

Fallible<int> openLockFile(const std::filesystem::path& file, Clock& clock,
                           FailureRecord& failures) {
  if (const int descriptor = openFile(file); descriptor >= 0 || errno != ENOENT) {
    if (descriptor < 0) return systemFailure("open", file);
    return descriptor;
  }
  // Only a missing file is made; any other error, such as a symbolic link refused by O_NOFOLLOW,
  // has been returned above.
  QMT_TRY(preparePrivateFile(file, clock, failures, makeEmptyFile));
  const int descriptor = openFile(file);
  if (descriptor < 0) return systemFailure("open", file);
  return descriptor;
}

enum class Attempt { kTaken, kBusy, kFailed };

Attempt tryToLock(FileLocks::LockCall lockCall, int descriptor) {
  while (lockCall(descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Attempt::kBusy;
    // A signal that interrupts the call says nothing about the lock, so the loop tries again.
    if (errno != EINTR) return Attempt::kFailed;
  }
  return Attempt::kTaken;
}

}  // namespace

// Whoever ends it first, the waiting thread or the clock, tells the caller.
struct FileLocks::Wait {
  Wait(int file, LockCall call, std::function<Status()> failure)
      : descriptor(file), lockCall(call), failed(std::move(failure)) {}
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;
  ~Wait() {
    if (descriptor >= 0) letGo(descriptor);
  }

  // Gives `taken` to the one caller that may call it.
  Taken end() {
    const std::lock_guard lock(mutex);
    Taken ending = std::move(taken);
    // A moved-from callable need not be empty, and its emptiness is what tells the poll and a
    // later giveUp() that the wait is over.
    taken = nullptr;
    over.notify_all();
    return ending;
  }

  void giveUp(Status status = Status::kBusy) {
    if (const Taken ending = end()) ending(status);
  }

  void poll(const std::stop_token& stop) {
    // lock() has just tried, so a pause comes first. The pauses run 1, 2, 4, 8, 16 and then 20 ms,
    // as the doubling to 32 is capped.
    auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(kFirstPause);
    for (;;) {
      {
        std::unique_lock lock(mutex);
        // The predicate holds once the clock has ended the wait, and giveUp() below then finds no
        // callback and does nothing. On a stop it reports kBusy.
        if (over.wait_for(lock, stop, pause, [&] { return !taken; }) || stop.stop_requested()) {
          break;
        }
      }
      const Attempt attempt = tryToLock(lockCall, descriptor);
      if (attempt == Attempt::kBusy) {
        pause = std::min<std::chrono::nanoseconds>(pause * 2, kLongestPause);
        continue;
      }
      // As when the lock cannot be taken at once: no waiting will help.
      if (attempt == Attempt::kFailed) return giveUp(failed());
      // When the clock came first, the lock goes with the descriptor.
      if (const Taken ending = end()) ending(heldThrough(std::exchange(descriptor, -1)));
      return;
    }
    giveUp();
  }

  int descriptor;
  const LockCall lockCall;
  const std::function<Status()> failed;  // notes why, from errno
  std::mutex mutex;
  std::condition_variable_any over;
  Taken taken;
};

FileLocks::FileLocks(const std::filesystem::path& deviceFolder, std::shared_ptr<Clock> clock,
                     std::shared_ptr<FailureRecord> failures, LockCall lockCall)
    : folder_(deviceFolder.empty() ? deviceFolder : deviceFolder / "locks"),
      clock_(std::move(clock)),
      failures_(std::move(failures)),
      lockCall_(lockCall) {}

void FileLocks::lock(std::string name, std::chrono::nanoseconds patience, Taken taken) {
  if (!isName(name)) return taken(Status::kInvalidArgument);
  const auto file = folder_ / (name + ".lock");
  const auto failed = [failures = failures_](std::string reason) {
    failures->note({.reason = std::move(reason)});
    return Status::kStorageFailure;
  };
  const auto failedToLock = [=] { return failed(systemFailure("lock", file).error()); };
  const auto descriptor = openLockFile(file, *clock_, *failures_);
  if (!descriptor) return taken(failed(descriptor.error()));

  switch (tryToLock(lockCall_, *descriptor)) {
    case Attempt::kTaken:
      return taken(heldThrough(*descriptor));
    case Attempt::kFailed: {
      // Noted before letGo(), whose system calls could overwrite the errno that the reason comes
      // from.
      const Status status = failedToLock();
      letGo(*descriptor);
      return taken(status);
    }
    case Attempt::kBusy:
      break;
  }
  const auto wait = std::make_shared<Wait>(*descriptor, lockCall_, failedToLock);
  // Set before the timer or the poll can run, since an empty callback reads as a wait already
  // over.
  wait->taken = std::move(taken);
  // Running out of patience does not close the descriptor, which the poll may be trying to lock
  // just then. That is left to the wait's destructor, once both have dropped it.
  clock_->schedule(patience, [wait] { wait->giveUp(); });
  waiters_.start([wait](const std::stop_token& stop) { wait->poll(stop); });
  if (waiters_.stopped()) wait->giveUp();  // then nothing started
}

}  // namespace qmt::platform
