#include "client/platform/linux/DeviceFolder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/handle.h"

namespace qmt::platform {
namespace {

namespace fs = std::filesystem;

using Folder = Handle<DIR, closedir>;

using namespace std::chrono_literals;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Another process holds the folder only while it makes a file, and the database only for a
// transaction. One that holds either for longer has stopped, and would stop this one too. An
// operation makes many calls of the storage, and each would wait for the same holder in turn.
constexpr auto kLockPatience = 10s;
constexpr auto kLongestPause = 20ms;
// Between two looks for the end of a hold that outlasted a wait. A neighbour's holds are ended by
// gaps that a look far apart would miss.
constexpr auto kWatchPause = 1ms;
// How long a wait looks, where the hold that outlasted a wait was this process's own, while nobody
// has yet found its end: long enough to find the gaps between a neighbour's holds, which may have
// begun as the stopped holder let go and before the next look found it free. In real time, as the
// pauses between looks are.
constexpr auto kGlance = 20ms;

std::atomic<void (*)()> lockWaitObserver = nullptr;

fs::path absolutePathIn(const char* variable) {
  const char* value = secure_getenv(variable);
  return value != nullptr && value[0] == '/' ? value : "";
}

fs::path homeFolder() {
  if (auto home = absolutePathIn("HOME"); !home.empty()) return home;
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> texts{};
  getpwuid_r(geteuid(), &entry, texts.data(), texts.size(), &found);
  return found != nullptr ? found->pw_dir : "";
}

// One path component, whatever the bundle id holds, and another for every id.
std::string folderName(std::string_view bundleId) {
  std::string name;
  for (const char c : bundleId) {
    const bool escape = c == '/' || c == '%' || c == '\0' || (c == '.' && name.empty());
    name += escape ? fmt::format("%{:02X}", static_cast<int>(c)) : std::string(1, c);
  }
  return name;
}

Fallible<Folder> openFolder(const fs::path& path) {
  Folder folder(opendir(path.c_str()));
  if (!folder) return systemFailure("open", path);
  return folder;
}

// A new name survives a power cut only once the folder that holds it is flushed.
Fallible<> flushFolder(const fs::path& path) {
  const Folder folder = QMT_TRY(openFolder(path));
  if (fsync(dirfd(folder.get())) != 0) return systemFailure("flush", path);
  return {};
}

Fallible<> makeFolders(const fs::path& path) {
  fs::path partial;
  for (const fs::path& component : path) {
    const fs::path parent = partial;
    partial /= component;
    if (mkdir(partial.c_str(), kFolderMode) == 0) {
      QMT_TRY(flushFolder(parent));
    } else if (errno != EEXIST) {
      return systemFailure("make", partial);
    }
  }
  return {};
}

// Whether any kind of file has the name.
Fallible<bool> isTaken(const fs::path& path) {
  struct stat info{};
  if (lstat(path.c_str(), &info) == 0) return true;
  if (errno != ENOENT) return systemFailure("inspect", path);
  return false;
}

fs::path journalOf(const fs::path& file) { return fs::path(file) += "-journal"; }

// By path: closing any descriptor of a database would release this process's locks on it.
Fallible<> makePrivate(const fs::path& path, mode_t mode) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) return systemFailure("inspect", path);
  if (info.st_uid != geteuid() || (info.st_mode & S_ISVTX) != 0) {
    return fail("{} is not this user's own", path.native());
  }
  if ((info.st_mode & ACCESSPERMS) != mode && chmod(path.c_str(), mode) != 0) {
    return systemFailure("protect", path);
  }
  return {};
}

// Through a descriptor of its own, whose closing lets go of the lock again. A folder that has gone
// is held by nobody.
bool folderIsFree(const fs::path& path) {
  const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return true;
  const bool free = flock(folder, LOCK_EX | LOCK_NB) == 0;
  close(folder);
  return free;
}

Fallible<> lockFolder(const Folder& folder, const fs::path& path, Clock& clock,
                      FailureRecord& failures) {
  LockWait wait(clock, failures, path.native(), [path] { return folderIsFree(path); });
  auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(1ms);
  for (;;) {
    if (flock(dirfd(folder.get()), LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return systemFailure("lock", path);
    if (!wait.goesOn()) {
      return fail("cannot lock {}: another process has held it for {} seconds", path.native(),
                  kLockPatience.count());
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::nanoseconds>(pause * 2, kLongestPause);
  }
}

// For moveAside, under the folder's lock. SQLite finds a journal by the name of its file. One
// beside the new file would be taken for its own, and one that goes to a name beside which a
// journal is left already would be lost.
Fallible<fs::path> moveAsideLocked(const fs::path& file, std::string_view label) {
  const auto renamed = [](const fs::path& from, const fs::path& to) {
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
  };
  for (int number = 1;; ++number) {
    fs::path aside = fs::path(file) += fmt::format(".{}", label);
    if (number > 1) aside += fmt::format("-{}", number);
    if (QMT_TRY(isTaken(aside)) || QMT_TRY(isTaken(journalOf(aside)))) continue;
    const bool moved = renamed(file, aside);
    if (!moved && errno == EEXIST) continue;
    if (!moved && errno != ENOENT) return systemFailure("move aside", file);
    const bool journalMoved = renamed(journalOf(file), journalOf(aside));
    if (!journalMoved && errno != ENOENT) {
      const bool taken = errno == EEXIST;
      auto failure = systemFailure("move aside", journalOf(file));
      // Back beside its journal, the file can go to the next number.
      if ((!moved || renamed(aside, file)) && taken) continue;
      return failure;
    }
    if (!moved && !journalMoved) return systemFailure("move aside", file);
    QMT_TRY(flushFolder(file.parent_path()));
    return aside;
  }
}

// Looks every millisecond, until the ten seconds have passed or the lock is free. It holds
// up the clock's thread only for a look that never waits.
void watchForTheEnd(Clock& clock, std::function<bool()> isFree,
                    std::shared_ptr<FailureRecord::RunOut> runOut) {
  // Each look runs once, and hands what it holds on to the next.
  clock.schedule(kWatchPause,
                 [&clock, isFree = std::move(isFree), runOut = std::move(runOut)]() mutable {
                   if (clock.uptime() - runOut->at >= kLockPatience) return;
                   if (isFree()) {
                     runOut->freed = true;
                   } else {
                     watchForTheEnd(clock, std::move(isFree), std::move(runOut));
                   }
                 });
}

// The other processes that hold a lock of any kind on the file now, in order, as the system's table
// of locks tells: by the file's device and inode, without opening it, since closing a descriptor of
// a database would let go of this process's own locks on it. A process that only waits for a lock
// holds none, and one whose id this process cannot see is left out.
std::vector<pid_t> holdersOf(const fs::path& file) {
  std::vector<pid_t> holders;
  struct stat info{};
  if (stat(file.c_str(), &info) != 0) return holders;
  std::ifstream table("/proc/locks");
  if (!table) return holders;
  // As the table writes it: the device's major and minor numbers in hexadecimal, then the inode.
  const std::string node =
      fmt::format("{:02x}:{:02x}:{}", ::major(info.st_dev), ::minor(info.st_dev), info.st_ino);
  const pid_t self = getpid();
  for (std::string line; std::getline(table, line);) {
    if (!line.contains(node)) continue;  // another file's lock
    std::istringstream fields(line);
    std::string number, kind, advice, mode, inode;
    long pid = 0;
    if (!(fields >> number >> kind) || kind == "->") continue;  // a process waiting for a lock
    if (!(fields >> advice >> mode >> pid >> inode) || pid <= 0 || pid == self) continue;
    if (inode == node) holders.push_back(static_cast<pid_t>(pid));
  }
  std::ranges::sort(holders);
  const auto [end, last] = std::ranges::unique(holders);
  holders.erase(end, last);
  return holders;
}

}  // namespace

// The clock's timer starts at the first look that finds the lock held, so that a lock that is free
// at once costs no timer. A wait that ran out ends the operation that it held up; the calls after
// it give up after a glance while the same hold goes on, and only a later hold, or a later
// operation, is waited for anew. Which hold it is, the processes that hold the lock tell too: a
// look every millisecond misses a hand-over from one holder to the next, and a glance of real time
// ends early on a loaded machine.
bool LockWait::goesOn() {
  if (over_) return false;
  if (glanced_) {
    // A look may have found the end of the old hold just as the glance ran out, and a neighbour
    // may have taken the lock from the stopped holder between two looks: what holds it then is a
    // later holder, waited for as any.
    if (!glanced_->freed && stillHeld(*glanced_)) {
      over_ = std::chrono::steady_clock::now() >= glanceEnds_;
      if (over_) failures_.noteHeld();
      return !over_;
    }
    glanced_.reset();
  } else if (expired_) {
    if (*expired_) {
      // A neighbour that reads, or takes the lock for a moment, as the wait runs out is no part of
      // the hold that stopped: once it has gone, the calls after this one would each wait again.
      std::vector<pid_t> throughout;
      std::ranges::set_intersection(begunWith_, holdersOf(lock_), std::back_inserter(throughout));
      watchForTheEnd(clock_, isFree_,
                     failures_.noteRunOut(lock_, clock_.uptime(), std::move(throughout)));
      failures_.noteHeld();
      over_ = true;
    }
    return !over_;
  } else if (const auto runOut = failures_.heldSinceRunOut(lock_, kLockPatience, clock_.uptime());
             runOut && stillHeld(*runOut)) {
    glanced_ = runOut;
    glanceEnds_ = std::chrono::steady_clock::now() + kGlance;
    return true;
  }
  expired_ = std::make_shared<std::atomic<bool>>(false);
  begunWith_ = holdersOf(lock_);
  clock_.schedule(kLockPatience, [expired = expired_] { *expired = true; });
  if (const auto observer = lockWaitObserver.load()) observer();
  return true;
}

// Where the hold was this process's own, or nobody was named, only the looks for a free lock tell.
bool LockWait::stillHeld(const FailureRecord::RunOut& runOut) const {
  return runOut.holders.empty() || std::ranges::includes(holdersOf(lock_), runOut.holders);
}

void observeLockWaits(void (*observer)()) { lockWaitObserver = observer; }

std::unexpected<std::string> systemFailure(std::string_view action, const fs::path& path) {
  const std::error_code error(errno, std::generic_category());
  return fail("cannot {} {}: {}", action, path.native(), error.message());
}

fs::path defaultDeviceFolder(std::string_view bundleId) {
  fs::path data = absolutePathIn("XDG_DATA_HOME");
  if (data.empty()) data = homeFolder() / ".local/share";
  return data.is_absolute() ? data / "qmt" / folderName(bundleId) : fs::path();
}

Fallible<> preparePrivateFile(const fs::path& file, Clock& clock, FailureRecord& failures,
                              const std::function<Fallible<>(const fs::path&)>& fill) {
  if (!file.is_absolute()) return fail("there is no device folder");
  const fs::path parent = file.parent_path();
  QMT_TRY(makeFolders(parent));
  QMT_TRY(makePrivate(parent, kFolderMode));

  const Folder lock = QMT_TRY(openFolder(parent));
  QMT_TRY(lockFolder(lock, parent, clock, failures));
  if (QMT_TRY(isTaken(file))) return makePrivate(file, kFileMode);
  // A journal whose file has gone would be played back into the new one. It may hold all that is
  // left of what its file held, as when the file went aside and its journal could not follow.
  if (QMT_TRY(isTaken(journalOf(file)))) QMT_TRY(moveAsideLocked(file, "orphaned"));

  const fs::path draft = fs::path(file) += ".new";
  unlink(draft.c_str());
  QMT_TRY(fill(draft));
  QMT_TRY(makePrivate(draft, kFileMode));
  if (rename(draft.c_str(), file.c_str()) != 0) return systemFailure("make", file);
  return flushFolder(parent);
}

Fallible<fs::path> moveAside(const fs::path& file, std::string_view label, Clock& clock,
                             FailureRecord& failures) {
  const Folder lock = QMT_TRY(openFolder(file.parent_path()));
  QMT_TRY(lockFolder(lock, file.parent_path(), clock, failures));
  return moveAsideLocked(file, label);
}

}  // namespace qmt::platform
