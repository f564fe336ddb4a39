// Locks that hold between the holders of one device folder.
#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qmt/platform/Locks.h>

#include "client/platform/linux/FileLocks.h"
#include "tests/client/platform/support.h"
#include "tests/support/device/ManualClock.h"
#include "tests/support/device/TemporaryFolder.h"

namespace qmt::platform {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using Held = std::unique_ptr<Locks::Held>;
using Taken = Result<Held, Status>;

// Another process, as far as a lock can tell: a platform of its own on the same folder.
class LockTest : public testing::Test {
 protected:
  std::shared_ptr<Locks> holder() const {
    return makeLinuxPlatform({.folder = folder_.path(), .clock = clock_}).locks;
  }

  // The answer of a lock that is free, or whose holder cannot be waited for.
  static Taken atOnce(Locks& locks, const std::string& name) {
    std::optional<Taken> answer;
    locks.lock(name, 1min, [&](Taken taken) { answer.emplace(std::move(taken)); });
    if (!answer) throw std::runtime_error("the lock was waited for");
    return *std::move(answer);
  }

  // Lets the answer come later, on the lock's own thread.
  static std::future<Taken> later(Locks& locks, const std::string& name,
                                  std::chrono::nanoseconds patience = 1min) {
    auto promise = std::make_shared<std::promise<Taken>>();
    locks.lock(name, patience, [promise](Taken taken) { promise->set_value(std::move(taken)); });
    return promise->get_future();
  }

  const test::TemporaryFolder folder_;
  const std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
};

TEST_F(LockTest, ASecondHolderWaitsUntilTheFirstLetsGo) {
  const auto first = holder();
  const auto second = holder();
  Held held = *atOnce(*first, "store-1");
  EXPECT_TRUE(atOnce(*second, "store-2")) << "another name is another lock";

  auto waiting = later(*second, "store-1");
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  held.reset();
  const Taken taken = waiting.get();
  EXPECT_TRUE(taken);
  auto third = later(*first, "store-1", 0s);
  clock_->advance(0s);
  EXPECT_EQ(statusOf(third.get()), Status::kBusy);
}

TEST_F(LockTest, AWaiterThatRunsOutOfPatienceGetsBusyAndLeavesTheLockFree) {
  const auto first = holder();
  const auto second = holder();
  Held held = *atOnce(*first, "user-1");

  auto waiting = later(*second, "user-1", 2min);
  clock_->advance(119s);
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  clock_->advance(1s);
  EXPECT_EQ(statusOf(waiting.get()), Status::kBusy);

  held.reset();
  EXPECT_TRUE(later(*holder(), "user-1").get()) << "the waiter that gave up took nothing";
}

TEST_F(LockTest, OnlyPlainNamesAreLocksAndTheirFilesAreThisUsersAlone) {
  const auto locks = holder();
  for (const std::string& name :
       std::vector<std::string>{"", "../store", "a/b", "a.b", std::string(65, 'a')}) {
    EXPECT_EQ(statusOf(atOnce(*locks, name)), Status::kInvalidArgument) << name;
  }
  ASSERT_TRUE(atOnce(*locks, std::string(64, 'a')));

  struct stat info{};
  ASSERT_EQ(stat((folder_.path() / "locks" / "A-1.lock").c_str(), &info), -1);
  ASSERT_TRUE(atOnce(*locks, "A-1"));
  ASSERT_EQ(stat((folder_.path() / "locks" / "A-1.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & ACCESSPERMS, 0600U);
  ASSERT_EQ(stat((folder_.path() / "locks").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & ACCESSPERMS, 0700U);
}

TEST_F(LockTest, AFolderThatCannotBeMadeFailsAtOnce) {
  const auto locks = makeLinuxPlatform({.folder = "/dev/null/device"}).locks;
  EXPECT_EQ(statusOf(atOnce(*locks, "store-1")), Status::kStorageFailure);
}

// Finds the lock held at the first try, and then fails as flock does when the kernel runs out of
// lock records.
std::atomic<int> triesToFail = 0;
int failsWhileWaiting(int descriptor, int operation) {
  if ((operation & LOCK_NB) == 0) return flock(descriptor, operation);
  errno = triesToFail++ == 0 ? EWOULDBLOCK : ENOLCK;
  return -1;
}

// The wait ends on a thread of its own, and only there can the answer learn why.
TEST_F(LockTest, ALockThatCannotBeTakenWhileWaitingIsAFailureAndNotBusy) {
  const auto failures = std::make_shared<FailureRecord>();
  FileLocks locks(folder_.path(), clock_, failures, failsWhileWaiting);
  std::promise<std::pair<Status, std::string>> answer;
  locks.lock("store-1", 1min,
             [&](Taken taken) { answer.set_value({statusOf(taken), failures->last().reason}); });
  const auto [status, reason] = answer.get_future().get();
  EXPECT_EQ(status, Status::kStorageFailure);
  EXPECT_THAT(reason, HasSubstr("store-1.lock"));
  EXPECT_EQ(failures->last().reason, "") << "no other thread's failure";
  EXPECT_EQ(triesToFail, 2);
}

// A process stopped while it makes a lock's file holds the folder of the locks.
TEST_F(LockTest, AFolderThatAnotherProcessKeepsLockedIsWaitedForOnlySoLong) {
  const auto folder = folder_.path() / "locks";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  const auto locks = holder();
  auto waiting = std::async(std::launch::async, [&] { return later(*locks, "store-1").get(); });
  for (int tries = 0; !clock_->timeToNextTimer() && tries < 10'000; ++tries) {
    std::this_thread::sleep_for(1ms);
  }
  clock_->advance(10s);
  const bool ended = waiting.wait_for(10s) == std::future_status::ready;
  close(held);
  ASSERT_TRUE(ended) << "the wait for the folder had no end";
  EXPECT_EQ(statusOf(waiting.get()), Status::kStorageFailure);
  EXPECT_TRUE(atOnce(*locks, "store-1")) << "the folder is free again";
}

}  // namespace
}  // namespace qmt::platform
