// qmt-example beside other processes that hold its device's database, stop inside a write, or
// reset the device while a sign-in is under way.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/support/example/Deployment.h"
#include "tests/support/example/DeviceFile.h"

namespace qmt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

// A connection of the test's own to a device's database, which takes its locks as any process's
// SQLite would, and waits for the library's for longer than the library waits.
DeviceFile holding(const fs::path& file) { return DeviceFile(file, 60s); }

// The bytes of a database file whose locks SQLite takes: a writer's commit first takes the pending
// one, which keeps new readers out, and the reserved one is a writer's from its first write on.
constexpr long long kPendingByte = 0x40000000;
constexpr long long kReservedByte = kPendingByte + 1;

// Whether the process holds any lock on the file, or a write lock on that byte. SQLite's locks are
// the kernel's, which lists them with the holder's process and the file's inode.
bool holdsLock(pid_t process, const fs::path& file, std::optional<long long> writing = {}) {
  struct stat info{};
  if (stat(file.c_str(), &info) != 0) return false;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, device, start, end;
    fields >> number >> kind >> advisory >> access >> pid >> device >> start >> end;
    if (pid != std::to_string(process)) continue;
    if (!device.ends_with(":" + std::to_string(info.st_ino))) continue;
    if (!writing) return true;
    if (access == "WRITE" && std::stoll(start) <= *writing &&
        (end == "EOF" || std::stoll(end) >= *writing)) {
      return true;
    }
  }
  return false;
}

// Whether a transaction on the file has written, and so opened the journal, which keeps what the
// file held before until the commit ends. SQLite looks at the file's name only as it opens it.
bool journalIsOpen(const fs::path& file) {
  std::error_code unknown;
  const auto size = fs::file_size(fs::path(file) += "-journal", unknown);
  return !unknown && size > 0;
}

// Whether the process is inside such a transaction and has not yet begun to commit.
bool isWriting(pid_t process, const fs::path& file) {
  return journalIsOpen(file) && holdsLock(process, file, kReservedByte) &&
         !holdsLock(process, file, kPendingByte);
}

// Of a command's line; 0 and "" when it succeeded.
int codeOf(const Json& line) {
  return line.at("error").is_object() ? line["error"].value("code", 0) : 0;
}
std::string messageOf(const Json& line) {
  return line.at("error").is_object() ? line["error"].value("message", "") : "";
}

void stop(pid_t process) {
  kill(process, SIGSTOP);
  int status = 0;
  waitpid(process, &status, WUNTRACED);
}

void waitFor(const std::function<bool()>& done, const std::string& what) {
  for (const auto end = std::chrono::steady_clock::now() + 60s; !done();) {
    if (std::chrono::steady_clock::now() > end) throw std::runtime_error("never: " + what);
    std::this_thread::sleep_for(1ms);
  }
}

// Empty for a file that is not there.
std::string contentsOf(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// What the device's storage holds besides the installation id, counted in the file itself.
int itemsBesideTheInstallationId(const fs::path& file) {
  return std::stoi(
      DeviceFile(file).value("SELECT count(*) FROM keychain WHERE account != 'installationID'"));
}

class HeldStorage : public testing::Test {
 protected:
  fs::path folder(const std::string& device) const { return deployment_.folderOf(device); }

  Deployment deployment_{Json{{"log_level", "debug"}}};
};

// A sign-in that another process's reset overtook after the service had answered, and before the
// share was stored, must store nothing: the storage that it would write into holds no record of
// the user any more, and a share there would belong to nobody and refuse the user's enrolment.
TEST_F(HeldStorage, ASignInThatAResetOvertookStoresNothing) {
  const struct {
    const char* file;
    const char* damage;  // before the reset, which sets a file that does not open aside
  } cases[] = {
      {"an intact file", "ROLLBACK"},
      {"a file of another version", "PRAGMA user_version = 2; COMMIT"},
  };
  for (const auto& [file, damage] : cases) {
    SCOPED_TRACE(file);
    const std::string device = file;
    const fs::path database = folder(device) / "device.db";
    ExampleHost signing = deployment_.start(device);
    signing.resultOf("enroll alice");
    deployment_.signIn(signing, "alice");

    // Held so from the moment that the service answers, the database lets the sign-in read, but
    // keeps the write of the share from beginning.
    DeviceFile holder = holding(database);
    const std::string storing = "About to synchronize storage";
    std::atomic<std::size_t> stored = std::string::npos;
    deployment_.twoParty.tamper_with_next_response([&](Json&) {
      holder.run("BEGIN IMMEDIATE");
      stored = occurrences(deployment_.log(), storing);
    });
    signing.send("authenticate alice");
    waitFor(
        [&] {
          return stored != std::string::npos && occurrences(deployment_.log(), storing) > stored;
        },
        "the write began");
    // Between two looks at the lock, holding none.
    for (stop(signing.pid()); holdsLock(signing.pid(), database); stop(signing.pid())) {
      kill(signing.pid(), SIGCONT);
      std::this_thread::sleep_for(100us);
    }
    holder.run(damage);

    EXPECT_EQ(deployment_.start(device).resultOf("reset"), true);
    kill(signing.pid(), SIGCONT);
    const Json signIn = signing.answerTo("authenticate alice");
    EXPECT_EQ(codeOf(signIn), 104) << signIn;
    EXPECT_THAT(messageOf(signIn), HasSubstr("reset during this sign-in"));
    EXPECT_EQ(itemsBesideTheInstallationId(database), 0) << "a share that nobody owns";

    ExampleHost later = deployment_.start(device);
    EXPECT_EQ(later.resultOf("list"), Json::array());
    later.resultOf("enroll alice");
    EXPECT_NO_THROW(deployment_.signIn(later, "alice")) << deployment_.log();
  }
}

// The same reset while the service works on the sign-in's round, a moment that lasts as long as the
// network: the sign-in's end then finds no store, which is no damage of the user's.
TEST_F(HeldStorage, ASignInWhoseRoundAResetOvertookSaysSo) {
  const fs::path database = folder("phone") / "device.db";
  ExampleHost signing = deployment_.start("phone");
  signing.resultOf("enroll alice");
  deployment_.twoParty.tamper_with_next_response(
      [&](Json&) { EXPECT_EQ(deployment_.start("phone").resultOf("reset"), true); });

  const Json signIn = signing.run("authenticate alice");
  EXPECT_EQ(codeOf(signIn), 104) << signIn;
  EXPECT_THAT(messageOf(signIn), HasSubstr("reset during this sign-in"));
  EXPECT_EQ(itemsBesideTheInstallationId(database), 0) << "a share that nobody owns";
  ExampleHost later = deployment_.start("phone");
  later.resultOf("enroll alice");
  EXPECT_NO_THROW(deployment_.signIn(later, "alice")) << deployment_.log();
}

// A reset must not set the file aside under a writer of another process that is inside its
// transaction, here one whose connection opened the file before it became a file of another
// version: the writer would commit into the file set aside, and report a success for what the
// device no longer holds. The writer is a sign-in, stopped where it has begun to write and not yet
// to commit.
TEST_F(HeldStorage, AResetWaitsForAWriterInsideItsTransaction) {
  const std::string device = "phone";
  const fs::path database = folder(device) / "device.db";
  const fs::path aside = folder(device) / "device.db.unreadable";
  ExampleHost signing = deployment_.start(device);
  signing.resultOf("enroll alice");
  deployment_.signIn(signing, "alice");
  holding(database).run("PRAGMA user_version = 2");

  // The journal tells the moment cheaply; the locks, once the process stands still, whether the
  // commit has begun.
  bool stopped = false;
  for (int attempt = 0; attempt < 200 && !stopped; ++attempt) {
    signing.send("authenticate alice");
    for (const auto end = std::chrono::steady_clock::now() + 300ms;
         !stopped && std::chrono::steady_clock::now() < end;) {
      if (!journalIsOpen(database)) continue;
      stop(signing.pid());
      stopped = isWriting(signing.pid(), database);
      if (!stopped) kill(signing.pid(), SIGCONT);
    }
    if (!stopped) ASSERT_TRUE(signing.answerTo("authenticate alice").at("error").is_null());
  }
  ASSERT_TRUE(stopped) << "the sign-in was never seen inside its write";

  ExampleHost resetting = deployment_.start(device);
  const Json reset = resetting.run("reset");
  const std::string setAside = contentsOf(aside);
  kill(signing.pid(), SIGCONT);
  const Json signIn = signing.answerTo("authenticate alice");
  EXPECT_TRUE(contentsOf(aside) == setAside) << "the writer committed into the file set aside";
  if (signIn.at("error").is_null()) {
    EXPECT_TRUE(setAside.empty()) << "a success for a write into the file set aside";
  }
  if (!reset.at("error").is_null()) {
    EXPECT_EQ(codeOf(reset), 104) << reset;
    EXPECT_THAT(messageOf(reset), HasSubstr("database is locked"));
    EXPECT_THAT(messageOf(reset), HasSubstr("try again"));
    EXPECT_EQ(resetting.resultOf("reset"), true);
  }
  const std::string kept = contentsOf(aside);
  EXPECT_FALSE(kept.empty()) << "the file of another version was not set aside";

  ExampleHost later = deployment_.start(device);
  later.resultOf("enroll alice");
  EXPECT_NO_THROW(deployment_.signIn(later, "alice")) << deployment_.log();
  EXPECT_TRUE(contentsOf(aside) == kept) << "the file set aside changed";
}

// A holder that has stopped costs an operation one wait, and the calls after it give up at once,
// each with the lock as its reason. Once the holder has gone, a neighbour that holds the database
// for a few milliseconds at a time fails no sign-in, in the ten seconds after that wait too.
TEST_F(HeldStorage, AfterAStoppedHolderHasGoneABriefHolderFailsNoSignIn) {
  const fs::path database = folder("phone") / "device.db";
  ExampleHost host = deployment_.start("phone");
  host.resultOf("enroll alice");
  deployment_.signIn(host, "alice");
  {
    DeviceFile stopped = holding(database);
    stopped.run("BEGIN EXCLUSIVE");
    for (const char* command : {"authenticate alice", "authenticate alice", "enroll bob",
                                "check alice", "unenroll alice"}) {
      const Json failed = host.run(command);
      const std::string message = messageOf(failed);
      EXPECT_EQ(codeOf(failed), 104) << command << ": " << failed;
      EXPECT_THAT(message, HasSubstr("database is locked")) << command;
      EXPECT_THAT(message, HasSubstr("try again")) << command;
      for (const char* falsely : {"enroll again", "Re-enrollment", "corrupted", "unavailable"}) {
        EXPECT_THAT(message, Not(HasSubstr(falsely))) << command;
      }
    }
    stopped.run("COMMIT");
  }

  std::atomic<bool> done = false;
  std::thread neighbour([&] {
    DeviceFile brief = holding(database);
    while (!done) {
      brief.run("BEGIN EXCLUSIVE");
      std::this_thread::sleep_for(3ms);
      brief.run("COMMIT");
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int signIn = 0; signIn < 5; ++signIn) {
    EXPECT_NO_THROW(deployment_.signIn(host, "alice")) << signIn;
  }
  done = true;
  neighbour.join();
}

}  // namespace
}  // namespace qmt::test
