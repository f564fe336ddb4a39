// qmt-example while the lock of its device's database passes from a holder that has stopped
// straight to a neighbour, with no moment between in which it is free.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/example/Deployment.h"

namespace qmt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

// The bytes of a database file that SQLite locks, from its pending byte to the end of the range
// that readers share: a write lock on all of them is what a writer holds as it commits.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kLockedBytes = 2 + 510;

// Takes that lock through a descriptor of its own, waiting for it where `wait`, and gives the
// descriptor, whose closing lets go of it; -1 where it cannot be had.
int lockWhole(const fs::path& file, bool wait) {
  const int descriptor = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kPendingByte;
  lock.l_len = kLockedBytes;
  if (descriptor >= 0 && fcntl(descriptor, wait ? F_SETLKW : F_SETLK, &lock) == 0) {
    return descriptor;
  }
  if (descriptor >= 0) close(descriptor);
  return -1;
}

// Whether the process waits in the kernel for a lock on the file, as the kernel's list of locks
// shows it.
bool waitsForLock(pid_t process, const fs::path& file) {
  struct stat info{};
  if (stat(file.c_str(), &info) != 0) return false;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, arrow, kind, advisory, access, pid, device;
    fields >> number >> arrow >> kind >> advisory >> access >> pid >> device;
    if (arrow == "->" && pid == std::to_string(process) &&
        device.ends_with(":" + std::to_string(info.st_ino))) {
      return true;
    }
  }
  return false;
}

void waitFor(const std::function<bool()>& done, const std::string& what) {
  for (const auto end = std::chrono::steady_clock::now() + 60s; !done();) {
    if (std::chrono::steady_clock::now() > end) throw std::runtime_error("never: " + what);
    std::this_thread::sleep_for(1ms);
  }
}

// A holder that has stopped costs a sign-in its one wait. When it lets go at last, a neighbour
// that waited for it takes the lock at once and keeps it for longer than a glance, as for a
// commit on a slow disk: the next sign-in, within the ten seconds after the wait ran out, waits
// for the neighbour as for any holder, and succeeds.
TEST(LockHandover, ANeighbourWhoTakesTheLockFromAStoppedHolderFailsNoSignIn) {
  Deployment deployment;
  ExampleHost host = deployment.start("phone");
  host.resultOf("enroll alice");
  deployment.signIn(host, "alice");
  const fs::path database = deployment.folderOf("phone") / "device.db";

  // The holder tells through one pipe that it holds the lock, and lets go once the other closes.
  int holding[2];
  int release[2];
  ASSERT_EQ(pipe(holding), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t stopped = fork();
  ASSERT_GE(stopped, 0);
  if (stopped == 0) {
    close(release[1]);
    const char held = lockWhole(database, false) >= 0 ? 1 : 0;
    char byte = 0;
    if (write(holding[1], &held, 1) != 1 || read(release[0], &byte, 1) != 0) _exit(2);
    _exit(0);
  }
  close(holding[1]);
  close(release[0]);
  char held = 0;
  ASSERT_EQ(read(holding[0], &held, 1), 1);
  close(holding[0]);
  ASSERT_EQ(held, 1) << "the holder could not take the lock";

  const Json failed = host.run("authenticate alice");
  EXPECT_EQ(failed.at("error").value("code", 0), 104) << failed;
  EXPECT_THAT(failed.dump(), HasSubstr("try again"));

  std::atomic<bool> taken = false;
  std::thread neighbour([&] {
    const int held = lockWhole(database, true);
    taken = true;
    std::this_thread::sleep_for(500ms);
    if (held >= 0) close(held);
  });
  waitFor([&] { return waitsForLock(getpid(), database); }, "the neighbour waited for the lock");
  close(release[1]);
  waitFor([&] { return taken.load(); }, "the neighbour took the lock");
  EXPECT_NO_THROW(deployment.signIn(host, "alice")) << deployment.log();
  neighbour.join();
  int status = 0;
  waitpid(stopped, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace qmt::test
