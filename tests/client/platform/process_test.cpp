// What holds between processes, and when one starts, exits or is killed.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <latch>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/handle.h"
#include "base/p256.h"
#include "base/random.h"
#include "client/platform/linux/Database.h"
#include "client/platform/linux/DeviceFolder.h"
#include "tests/client/platform/support.h"
#include "tests/support/device/ManualClock.h"
#include "tests/support/services/LoopbackServer.h"

namespace qmt::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using enum Status;
using testing::ExitedWithCode;

std::atomic<int> lockWaitsBegun = 0;
void countLockWait() { ++lockWaitsBegun; }

class Processes : public testing::Test {
 protected:
  Processes() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  ~Processes() override { munmap(&shared_, sizeof shared_); }

  Platform open() const { return makeLinuxPlatform({.folder = folder_.path() / "device"}); }

  static pid_t spawn(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) _exit(body());
    return child;
  }

  static int exitCodeOf(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The keys of the defaults, which the tests of moved files take for the device's records.
  static std::vector<std::string> keys(Database& database) {
    std::vector<std::string> found;
    EXPECT_EQ(database.forEach("SELECT key FROM defaults ORDER BY key", {},
                               [&](const Database::Row& row) { found.push_back(row.text(0)); }),
              kSuccess);
    return found;
  }

  static Status add(Database& database, std::string_view key) {
    return database.change("INSERT INTO defaults (suite, key, value) VALUES ('', ?, 1)", {key});
  }

  // Damage on a page that no read of the defaults reaches, which only a check of the whole file
  // finds, as a reset does.
  static void damage(const fs::path& device, Database& database) {
    const auto page = *database.one("SELECT rootpage FROM sqlite_schema WHERE name = 'device'", {},
                                    [](const Database::Row& row) { return row.integer(0); });
    std::fstream file(device / "device.db", std::ios::binary | std::ios::in | std::ios::out);
    file.seekp((page - 1) * 1024) << std::string(1024, '\xff');
  }

  // A way to hold the lock that the storage waits for, which runs a body meanwhile.
  struct Holding {
    const char* held;
    std::function<void(const std::function<void()>&)> holding;
  };

  // Runs `body` while holding the folder's lock, as another process that makes a file would.
  static void holdingFolder(const fs::path& device, const std::function<void()>& body) {
    const int folder = ::open(device.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    body();
    close(folder);
  }

  // Whether the call ends before `waits` waits for a lock have begun.
  template <class T>
  static bool endsBeforeWaits(const std::future<T>& call, int waits) {
    while (call.wait_for(1ms) != std::future_status::ready) {
      if (lockWaitsBegun >= waits) return false;
    }
    return true;
  }

  // Whether the call ends within a minute. One that never would is let go by the end of its wait
  // for a lock, so that the test fails instead of hanging.
  template <class T>
  static bool ends(const std::future<T>& call, test::ManualClock& clock) {
    if (call.wait_for(60s) == std::future_status::ready) return true;
    while (call.wait_for(10ms) != std::future_status::ready) clock.advance(10s);
    return false;
  }

  const test::TemporaryFolder folder_;
  const ItemName item_{.account = "account"};
  // A number that the children see and change too.
  std::atomic<int>& shared_ =
      *new (mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))
          std::atomic<int>(0);
};

TEST_F(Processes, OfSeveralFirstUsesAtOnceOneAddsAndAllReadTheSame) {
  constexpr int kChildren = 6;
  std::vector<pid_t> children;
  for (int own = 0; own < kChildren; ++own) {
    children.push_back(spawn([&] {
      const auto store = open().keychain;
      for (++shared_; shared_ < kChildren;) std::this_thread::yield();
      const Status added = store->add(item_, bytes_of(std::to_string(own)), {});
      const auto found = store->read(item_, nullptr);
      const int winner = found ? found->at(0) - '0' : -1;
      return added == (winner == own ? kSuccess : kDuplicateItem) ? winner : -1;
    }));
  }
  std::vector<int> winners;
  for (const pid_t child : children) winners.push_back(exitCodeOf(child));
  EXPECT_THAT(winners, testing::Each(std::stoi(readText(*open().keychain, item_))));
}

TEST_F(Processes, AKilledWriterLeavesItsLastWriteOrTheNextWhole) {
  const auto version = [](int number) {
    return Bytes(3000 + number % 7 * 1000, static_cast<std::uint8_t>(number));
  };
  ASSERT_EQ(open().keychain->add(item_, version(0), {}), kSuccess);

  for (int round = 0; round < 40; ++round) {
    const int before = shared_;
    const pid_t child = spawn([&] {
      const auto store = open().keychain;
      while (store->update(item_, version(shared_ + 1), {}) == kSuccess) ++shared_;
      shared_ = -1;
      return 1;
    });
    while (shared_ == before) std::this_thread::yield();
    std::this_thread::sleep_for(random_array<1>()[0] * 10us);
    kill(child, SIGKILL);
    ASSERT_EQ(exitCodeOf(child), -1);

    const Bytes found = to_bytes(*open().keychain->read(item_, nullptr));
    ASSERT_TRUE(found == version(shared_) || found == version(shared_ + 1)) << round;
  }
}

TEST_F(Processes, TheDeviceKeepsTheNameThatItFirstHad) {
  std::array<char, 256> hostName{};
  gethostname(hostName.data(), hostName.size());
  EXPECT_EQ(*open().device->name(), hostName.data());

  Database database(folder_.path() / "device", std::make_shared<test::ManualClock>(),
                    std::make_shared<FailureRecord>());
  ASSERT_EQ(database.change("UPDATE device SET name = 'old'", {}), kSuccess);
  EXPECT_EQ(*open().device->name(), "old");
}

// An error words the reason that the device gives for the thread's latest failure; a call that
// came after it must not lend it an older one.
TEST_F(Processes, AFailuresReasonLastsOnlyUntilTheNextCallOfTheStorage) {
  const auto failures = std::make_shared<FailureRecord>();
  Database database(folder_.path() / "device", std::make_shared<test::ManualClock>(), failures);
  ASSERT_EQ(database.change("UPDATE missing SET name = 'old'", {}), Status::kStorageFailure);
  EXPECT_THAT(failures->last().reason, testing::HasSubstr("no such table: missing"));
  std::thread([&] { EXPECT_EQ(failures->last().reason, "") << "another thread's"; }).join();

  for (const auto& call : std::initializer_list<std::function<void()>>{
           [&] { database.change("UPDATE device SET name = name", {}); },
           [&] { database.together([] {}); },
           [&] { database.reading([] {}); },
       }) {
    database.change("UPDATE missing SET name = 'old'", {});
    call();
    EXPECT_EQ(failures->last().reason, "");
  }
}

// Another process's reset sets the file aside, here for damage on a page that no read below
// reaches. A connection that stayed open on the old file would go on listing what it holds, and
// fail every write with "attempt to write a readonly database".
TEST_F(Processes, AFileThatAnotherProcessSetAsideIsLeftForTheNewOne) {
  const fs::path device = folder_.path() / "device";
  const auto clock = std::make_shared<test::ManualClock>();
  Database ours(device, clock, std::make_shared<FailureRecord>());
  Database theirs(device, clock, std::make_shared<FailureRecord>());

  // Each way in which a call of ours may begin.
  const std::pair<const char*, std::function<void(const std::function<void()>&)>> ways[] = {
      {"alone", [](const auto& calls) { calls(); }},
      {"together", [&](const auto& calls) { EXPECT_EQ(ours.together(calls), kSuccess); }},
      {"reading", [&](const auto& calls) { ours.reading(calls); }},
  };
  for (const auto& [way, within] : ways) {
    SCOPED_TRACE(way);
    ASSERT_EQ(add(ours, "alice"), kSuccess);
    ASSERT_THAT(keys(ours), testing::ElementsAre("alice"));
    const auto stamped = ours.changeStamp();
    ASSERT_TRUE(stamped);
    damage(device, ours);
    ASSERT_EQ(theirs.setAsideIfUnreadable(), kSuccess);
    within([&] {
      EXPECT_THAT(keys(ours), testing::IsEmpty());
      // A cache of what the old file held must not pass for current.
      EXPECT_NE(*ours.changeStamp(), *stamped) << "the old file's stamp was given again";
      EXPECT_EQ(add(ours, "bob"), kSuccess);
    });
    EXPECT_THAT(keys(theirs), testing::ElementsAre("bob"));
    ASSERT_EQ(ours.change("DELETE FROM defaults", {}), kSuccess);
  }
}

// A read runs in a transaction of its own, whose lock would keep every other process's writers
// out if a visit that throws left it open.
TEST_F(Processes, AReadWhoseVisitThrowsLeavesNoLockBehind) {
  const fs::path device = folder_.path() / "device";
  const auto clock = std::make_shared<test::ManualClock>();
  Database ours(device, clock, std::make_shared<FailureRecord>());
  Database theirs(device, clock, std::make_shared<FailureRecord>());
  ASSERT_EQ(add(ours, "alice"), kSuccess);
  EXPECT_THROW(ours.forEach("SELECT key FROM defaults", {},
                            [](const Database::Row&) { throw std::runtime_error("visit"); }),
               std::runtime_error);

  lockWaitsBegun = 0;
  observeLockWaits(countLockWait);
  auto write = std::async(std::launch::async, [&] { return add(theirs, "bob"); });
  EXPECT_TRUE(endsBeforeWaits(write, 1)) << "the read's lock was left behind";
  // Ends the wait of a write that the lock holds up.
  if (lockWaitsBegun > 0) clock->advance(10s);
  ASSERT_TRUE(ends(write, *clock)) << "the write never ended";
  EXPECT_EQ(write.get(), kSuccess);
  observeLockWaits(nullptr);
}

// A transaction that began before another process's reset would otherwise commit into the file
// after the reset had set it aside, and report a success for what the device no longer holds: a
// file damaged deep inside, and one that no longer opens as the device's at all, whose
// connections opened before still write to it.
TEST_F(Processes, AResetWaitsForATransactionThatHasBegun) {
  const auto clock = std::make_shared<test::ManualClock>();
  const std::pair<const char*, std::function<void(const fs::path&, Database&)>> damages[] = {
      {"a damaged page", damage},
      {"another version",
       [](const fs::path&, Database& database) {
         ASSERT_EQ(database.change("PRAGMA user_version = 2", {}), kSuccess);
       }},
  };
  lockWaitsBegun = 0;
  observeLockWaits(countLockWait);
  for (const auto& [damaged, damageOf] : damages) {
    SCOPED_TRACE(damaged);
    const fs::path device = folder_.path() / damaged;
    Database ours(device, clock, std::make_shared<FailureRecord>());
    Database theirs(device, clock, std::make_shared<FailureRecord>());
    ASSERT_EQ(add(ours, "alice"), kSuccess);
    damageOf(device, ours);
    lockWaitsBegun = 0;

    std::future<Status> reset;
    EXPECT_EQ(ours.together([&] {
      EXPECT_EQ(add(ours, "bob"), kSuccess);
      reset = std::async(std::launch::async, [&] { return theirs.setAsideIfUnreadable(); });
      EXPECT_FALSE(endsBeforeWaits(reset, 1)) << "the file was set aside under the transaction";
    }),
              kSuccess);
    ASSERT_TRUE(ends(reset, *clock)) << "the reset never ended";
    EXPECT_EQ(reset.get(), kSuccess);
    EXPECT_THAT(keys(ours), testing::IsEmpty());
    EXPECT_THAT(keys(theirs), testing::IsEmpty());
  }
  observeLockWaits(nullptr);
}

// A call of ours that looked at the file just before another process's reset took it waits for
// the reset's lock, here held up by a third process that reads. Once the call holds a lock of its
// own, the file that it looked at has gone aside: what it reads or writes must be the new file's.
TEST_F(Processes, ACallThatAResetHeldUpRunsOnTheNewFile) {
  const auto clock = std::make_shared<test::ManualClock>();
  const struct {
    const char* way;
    std::function<void(Database&)> call;
    std::vector<std::string> kept;
  } calls[] = {
      {"a write", [](Database& ours) { EXPECT_EQ(add(ours, "bob"), kSuccess); }, {"bob"}},
      {"writes together",
       [](Database& ours) {
         EXPECT_EQ(ours.together([&] { EXPECT_EQ(add(ours, "bob"), kSuccess); }), kSuccess);
       },
       {"bob"}},
      {"a read", [](Database& ours) { EXPECT_THAT(keys(ours), testing::IsEmpty()); }, {}},
      {"reads together",
       [](Database& ours) { ours.reading([&] { EXPECT_THAT(keys(ours), testing::IsEmpty()); }); },
       {}},
  };
  observeLockWaits(countLockWait);
  for (const auto& [way, call, kept] : calls) {
    SCOPED_TRACE(way);
    const fs::path device = folder_.path() / way;
    Database ours(device, clock, std::make_shared<FailureRecord>());
    Database theirs(device, clock, std::make_shared<FailureRecord>());
    Database reader(device, clock, std::make_shared<FailureRecord>());
    ASSERT_EQ(add(ours, "alice"), kSuccess);
    damage(device, ours);
    lockWaitsBegun = 0;

    std::future<Status> reset;
    std::future<void> held;
    reader.reading([&] {
      EXPECT_THAT(keys(reader), testing::ElementsAre("alice"));
      reset = std::async(std::launch::async, [&] { return theirs.setAsideIfUnreadable(); });
      EXPECT_FALSE(endsBeforeWaits(reset, 1)) << "the reset did not wait for the reader";
      held = std::async(std::launch::async, [&] { call(ours); });
      EXPECT_FALSE(endsBeforeWaits(held, 2)) << "the call did not wait for the reset";
    });
    ASSERT_TRUE(ends(reset, *clock)) << "the reset never ended";
    EXPECT_EQ(reset.get(), kSuccess);
    ASSERT_TRUE(ends(held, *clock)) << "the call never ended";
    held.get();
    EXPECT_EQ(keys(theirs), kept);
  }
  observeLockWaits(nullptr);
}

// Another process that holds the folder or the database for longer than a wait has stopped. Every
// storage call of an operation would wait for it in turn; once one wait has run out, the calls
// after it give up at once, until a later operation may find the holder gone. Time passes only
// while a wait is under way, ten seconds for each.
TEST_F(Processes, AHolderThatHasStoppedCostsAnOperationOneWait) {
  const fs::path device = folder_.path() / "device";
  const auto clock = std::make_shared<test::ManualClock>();
  Database theirs(device, clock, std::make_shared<FailureRecord>());
  ASSERT_EQ(theirs.change("DELETE FROM device", {}), kItemNotFound) << "the file is made";
  observeLockWaits(countLockWait);

  const struct {
    const char* held;
    std::function<void(const std::function<void()>&)> holding;
    const char* reason;
  } holders[] = {
      {"the folder", [&](const auto& body) { holdingFolder(device, body); },
       "another process has held it for 10 seconds"},
      {"the database", [&](const auto& body) { EXPECT_EQ(theirs.together(body), kSuccess); },
       "database is locked"},
  };
  for (const auto& [held, holding, reason] : holders) {
    SCOPED_TRACE(held);
    const auto failures = std::make_shared<FailureRecord>();
    Database ours(device, clock, failures);  // not yet open, as in a process that has just begun
    const auto operation = [&](int calls) {
      return std::async(std::launch::async, [&, calls] {
        std::vector<std::string> reasons;
        for (int call = 0; call < calls; ++call) {
          EXPECT_EQ(ours.change("INSERT INTO device (id, name) VALUES (1, 'ours')", {}),
                    kStorageFailure);
          reasons.push_back(failures->last().reason);
        }
        return reasons;
      });
    };
    // The number of waits that an operation of that many calls made. The count starts before the
    // operation does, which might otherwise begin its wait before the count is cleared.
    const auto waitsOf = [&](int count) {
      lockWaitsBegun = 0;
      auto calls = operation(count);
      int waits = 0;
      while (calls.wait_for(1ms) != std::future_status::ready) {
        if (lockWaitsBegun > waits) {
          clock->advance(10s);
          ++waits;
        }
      }
      EXPECT_THAT(calls.get(), testing::Each(testing::HasSubstr(reason)));
      return waits;
    };
    holding([&] {
      EXPECT_EQ(waitsOf(3), 1);
      clock->advance(10s);
      EXPECT_EQ(waitsOf(2), 1) << "a later operation waits again";
    });
    lockWaitsBegun = 0;
    EXPECT_EQ(ours.change("INSERT INTO device (id, name) VALUES (1, 'ours')", {}), kSuccess);
    EXPECT_EQ(lockWaitsBegun, 0) << "once the holder has gone, at once";
    ASSERT_EQ(ours.change("DELETE FROM device", {}), kSuccess);
  }
  observeLockWaits(nullptr);
}

// Once a wait for a stopped holder has run out, the calls after it give up at once, but only while
// that hold goes on: a neighbour that takes the lock after the holder has gone, and holds it for
// a moment, is waited for as ever, also within the ten seconds.
TEST_F(Processes, AHoldThatBeginsAfterAWaitRanOutIsWaitedFor) {
  const fs::path device = folder_.path() / "device";
  const auto clock = std::make_shared<test::ManualClock>();
  Database theirs(device, clock, std::make_shared<FailureRecord>());
  ASSERT_EQ(theirs.change("DELETE FROM device", {}), kItemNotFound) << "the file is made";
  observeLockWaits(countLockWait);

  const Holding holders[] = {
      {"the folder", [&](const auto& body) { holdingFolder(device, body); }},
      {"the database", [&](const auto& body) { EXPECT_EQ(theirs.together(body), kSuccess); }},
  };
  for (const auto& [held, holding] : holders) {
    SCOPED_TRACE(held);
    Database ours(device, clock, std::make_shared<FailureRecord>());
    const auto write = [&] {
      return std::async(std::launch::async, [&] {
        const Status status = ours.change("INSERT INTO device (id, name) VALUES (1, 'ours')", {});
        if (status == kSuccess) EXPECT_EQ(ours.change("DELETE FROM device", {}), kSuccess);
        return status;
      });
    };
    holding([&] {
      lockWaitsBegun = 0;
      auto stopped = write();
      while (lockWaitsBegun == 0) std::this_thread::sleep_for(1ms);
      clock->advance(10s);
      EXPECT_EQ(stopped.get(), kStorageFailure);
      clock->advance(5ms);
      EXPECT_EQ(write().get(), kStorageFailure) << "while the hold goes on, without a wait";
      EXPECT_EQ(lockWaitsBegun, 1);
    });
    clock->advance(5ms);

    std::future<Status> neighbours;
    holding([&] {
      lockWaitsBegun = 0;
      neighbours = write();
      EXPECT_FALSE(endsBeforeWaits(neighbours, 1)) << "a later hold made the call give up";
    });
    ASSERT_TRUE(ends(neighbours, *clock)) << "the call never ended";
    EXPECT_EQ(neighbours.get(), kSuccess);
  }
  observeLockWaits(nullptr);
}

// A stopped holder in another process lets go at last, and a neighbour that waited for it takes
// the lock at once, before any look finds it free, and holds it for a commit on a slow disk. The
// calls in the ten seconds after the wait for the stopped holder ran out gave up after a glance;
// the neighbour's are waited for.
TEST_F(Processes, ANeighbourWhoTakesTheLockFromAStoppedHolderIsWaitedFor) {
  const fs::path device = folder_.path() / "device";
  const auto clock = std::make_shared<test::ManualClock>();
  ASSERT_EQ(
      Database(device, clock, std::make_shared<FailureRecord>()).change("DELETE FROM device", {}),
      kItemNotFound)
      << "the file is made";
  observeLockWaits(countLockWait);

  // Runs `body` in a child process that holds the lock meanwhile.
  const Holding holders[] = {
      {"the folder", [&](const auto& body) { holdingFolder(device, body); }},
      {"the database",
       [&](const auto& body) {
         Database(device, std::make_shared<test::ManualClock>(), std::make_shared<FailureRecord>())
             .together(body);
       }},
  };
  for (const auto& [held, holding] : holders) {
    SCOPED_TRACE(held);
    shared_ = 0;
    const auto step = [&](int from, int to) {
      while (shared_ != from) std::this_thread::sleep_for(1ms);
      shared_ = to;
    };
    const pid_t stopped = spawn([&] {
      holding([&] {
        step(0, 1);
        step(2, 3);
      });
      return 0;
    });
    const pid_t neighbour = spawn([&] {
      while (shared_ != 3) std::this_thread::sleep_for(1ms);
      holding([&] {
        step(3, 4);
        std::this_thread::sleep_for(300ms);
      });
      return 0;
    });
    const auto failures = std::make_shared<FailureRecord>();
    Database ours(device, clock, failures);
    const auto write = [&] {
      return std::async(std::launch::async, [&] {
        const Status status = ours.change("INSERT INTO device (id, name) VALUES (1, 'ours')", {});
        if (status == kSuccess) EXPECT_EQ(ours.change("DELETE FROM device", {}), kSuccess);
        return status;
      });
    };
    while (shared_ != 1) std::this_thread::sleep_for(1ms);
    lockWaitsBegun = 0;
    auto first = write();
    while (lockWaitsBegun == 0) std::this_thread::sleep_for(1ms);
    clock->advance(10s);
    EXPECT_EQ(first.get(), kStorageFailure);
    EXPECT_EQ(write().get(), kStorageFailure) << "while the holder holds, without a wait";
    EXPECT_EQ(lockWaitsBegun, 1);

    step(1, 2);
    while (shared_ != 4) std::this_thread::sleep_for(1ms);
    auto later = write();
    ASSERT_TRUE(ends(later, *clock)) << "the call never ended";
    EXPECT_EQ(later.get(), kSuccess) << failures->last().reason;
    EXPECT_EQ(exitCodeOf(stopped), 0);
    EXPECT_EQ(exitCodeOf(neighbour), 0);
    clock->advance(10s);
  }
  observeLockWaits(nullptr);
}

// A neighbour that reads as the wait for a stopped writer runs out, and then lets go, is no part of
// the hold that stopped: the calls after the wait still give up after a glance, without a wait.
TEST_F(Processes, AReaderAsAWaitRunsOutLeavesTheCallsAfterItAGlance) {
  const fs::path device = folder_.path() / "device";
  const auto clock = std::make_shared<test::ManualClock>();
  const auto failures = std::make_shared<FailureRecord>();
  Database ours(device, clock, failures);
  ASSERT_EQ(ours.change("DELETE FROM device", {}), kItemNotFound) << "the file is made";
  observeLockWaits(countLockWait);

  // A child process that begins a transaction, then tells `held` and keeps it until told `done`.
  const auto holder = [&](const char* begin, int held, int done) {
    return spawn([&, begin, held, done] {
      sqlite3* opened = nullptr;
      sqlite3_open_v2((device / "device.db").c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr);
      const Handle<sqlite3, sqlite3_close> handle(opened);
      if (sqlite3_exec(opened, begin, nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
      shared_ = held;
      while (shared_ != done) std::this_thread::sleep_for(1ms);
      return 0;
    });
  };
  const auto write = [&] {
    return std::async(std::launch::async, [&] {
      return ours.change("INSERT INTO device (id, name) VALUES (1, 'ours')", {});
    });
  };
  const pid_t writer = holder("BEGIN IMMEDIATE", 1, 4);
  while (shared_ != 1) std::this_thread::sleep_for(1ms);
  lockWaitsBegun = 0;
  auto first = write();
  while (lockWaitsBegun == 0) std::this_thread::sleep_for(1ms);
  const pid_t reader = holder("BEGIN; SELECT count(*) FROM device", 2, 3);
  while (shared_ != 2) std::this_thread::sleep_for(1ms);
  clock->advance(10s);
  EXPECT_EQ(first.get(), kStorageFailure);
  shared_ = 3;
  EXPECT_EQ(exitCodeOf(reader), 0);

  lockWaitsBegun = 0;
  auto second = write();
  EXPECT_TRUE(endsBeforeWaits(second, 1)) << "the reader that has gone was taken for the holder";
  if (lockWaitsBegun > 0) clock->advance(10s);  // ends that wait
  EXPECT_TRUE(ends(second, *clock)) << "the call never ended";
  EXPECT_EQ(second.get(), kStorageFailure) << "while the writer holds";
  shared_ = 4;
  EXPECT_EQ(exitCodeOf(writer), 0);
  observeLockWaits(nullptr);
}

TEST_F(Processes, TheDefaultPlatformLivesInTheUsersDataFolder) {
  const auto child = [&] {
    setenv("XDG_DATA_HOME", "relative", 1);
    setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(defaultDeviceFolder("../a%"), "/home/ann/.local/share/qmt/%2E.%2Fa%25");

    setenv("XDG_DATA_HOME", folder_.path().c_str(), 1);
    EXPECT_EQ(keychain()->add(item_, {}, {}), kSuccess);
    EXPECT_TRUE(fs::exists(folder_.path() / "qmt/client_platform_tests/device.db"));
    fs::remove_all(folder_.path());
    std::exit(HasFailure());
  };
  EXPECT_EXIT(child(), ExitedWithCode(0), "");
}

// Made after the platform's threads, so an exit destroys it before any atexit handler of theirs.
std::atomic<bool>& lateStaticIsAlive() {
  static std::atomic<bool> alive = true;
  static const struct Late {
    ~Late() {
      alive = false;
      std::this_thread::sleep_for(50ms);
    }
  } late;
  return alive;
}

void keepMakingKeys(const Work& check) {
  check();
  p256::PrivateKey::generate();
  globalQueue()->async([check] { keepMakingKeys(check); });
}

void keepBusy() {
  keepMakingKeys([] {
    if (!lateStaticIsAlive()) std::abort();
  });
}

TEST_F(Processes, ExitsCleanlyWithWorkPending) {
  const auto child = [&] {
    fs::remove_all(folder_.path());
    std::latch underWay(3);
    const auto neverAnswer = [&] {
      underWay.count_down();
      for (;;) pause();
    };
    const test::LoopbackServer server([&](const auto&) -> test::ServedReply {
      neverAnswer();
      return {};
    });
    install(makeLinuxPlatform({.presenceHandler = [&](const auto&) {
      neverAnswer();
      return false;
    }}));

    http()->send({"GET", server.url()}, [](const auto&) { std::abort(); });
    presence()->makeContext(0s)->evaluatePolicy(Policy::kBiometrics, "", [](const auto&) {});
    after(1h, globalQueue(), std::abort);
    mainQueue()->async(std::abort);
    lateStaticIsAlive();
    for (int i = 0; i < 4; ++i) globalQueue()->async(keepBusy);
    underWay.arrive_and_wait();
    std::exit(0);
  };
  EXPECT_EXIT(child(), ExitedWithCode(0), "");
}

TEST_F(Processes, ExitsCleanlyFromAnotherThreadWhileKeysAreBeingMade) {
  const auto child = [&] {
    fs::remove_all(folder_.path());
    // Keeps the process alive after OpenSSL's clean-up, for a thread that would run into it.
    std::atexit([] { std::this_thread::sleep_for(50ms); });
    std::latch underWay(5);
    for (int i = 0; i < 4; ++i) {
      globalQueue()->async([&] {
        p256::PrivateKey::generate();
        underWay.count_down();
        keepMakingKeys([] {});
      });
    }
    underWay.arrive_and_wait();
    std::jthread([] { std::exit(0); });
  };
  EXPECT_EXIT(child(), ExitedWithCode(0), "");
}

TEST(Install, RefusesAPlatformWithAPartMissing) {
  const test::TestDevice device;
  const auto before = current();
  Platform partial = *before;
  partial.http = nullptr;
  EXPECT_THROW(install(partial), std::invalid_argument);
  EXPECT_EQ(current(), before);
}

}  // namespace
}  // namespace qmt::platform
