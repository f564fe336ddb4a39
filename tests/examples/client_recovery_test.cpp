// A host's client that has met storage held by another process, or a reset of the device, goes on
// working in the same process once the holder has gone or the users have enrolled again.
#include <cerrno>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/file.h>
#include <unistd.h>

#include "tests/support/example/Deployment.h"
#include "tests/support/example/DeviceFile.h"

namespace qmt::test {
namespace {

namespace fs = std::filesystem;

// Keeps a device's storage from the library, as a process that has stopped would, until it goes.
class Hold {
 public:
  explicit Hold(std::function<void()> release) : release_(std::move(release)) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { release_(); }

 private:
  std::function<void()> release_;
};

std::unique_ptr<Hold> holdFolder(const fs::path& device) {
  const int folder = open(device.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || flock(folder, LOCK_EX | LOCK_NB) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot lock " + device.native());
  }
  return std::make_unique<Hold>([folder] { close(folder); });
}

std::unique_ptr<Hold> holdDatabase(const fs::path& device) {
  auto file = std::make_shared<DeviceFile>(device / "device.db", std::chrono::milliseconds(0));
  file->run("BEGIN EXCLUSIVE");
  return std::make_unique<Hold>([file] {});
}

struct Holder {
  const char* name;
  std::unique_ptr<Hold> (*hold)(const fs::path& device);

  friend void PrintTo(const Holder& holder, std::ostream* out) { *out << holder.name; }
};

class ClientMadeWhileHeld : public testing::TestWithParam<Holder> {};

// The client is made, and reads the installation id, while the storage is held: it waits for the
// holder once, as the first command does, which then fails.
TEST_P(ClientMadeWhileHeld, WorksOnceTheHolderHasGone) {
  Deployment deployment;
  deployment.start("phone").resultOf("enroll alice");

  auto hold = GetParam().hold(deployment.folderOf("phone"));
  ExampleHost host = deployment.start("phone");
  EXPECT_EQ(host.run("authenticate alice").at("error").value("code", -1), 104);
  hold.reset();

  EXPECT_NO_THROW(deployment.signIn(host, "alice")) << deployment.log();
  EXPECT_NO_THROW(host.resultOf("enroll bob")) << deployment.log();
  EXPECT_NO_THROW(deployment.signIn(host, "bob")) << deployment.log();
}

INSTANTIATE_TEST_SUITE_P(Holders, ClientMadeWhileHeld,
                         testing::Values(Holder{"Folder", holdFolder},
                                         Holder{"Database", holdDatabase}),
                         [](const auto& holder) { return std::string(holder.param.name); });

// The reset changes the installation id, and with it every identifier that the process's client
// derives; it has the database open throughout.
TEST(ClientAcrossAReset, EnrolsAndSignsInWhicheverProcessReset) {
  struct Case {
    const char* resetter;
    std::function<void(Deployment&, ExampleHost&)> reset;
  };
  for (const Case& each : std::initializer_list<Case>{
           {"another process", [](Deployment& deployment,
                                  ExampleHost&) { deployment.start("phone").resultOf("reset"); }},
           {"the same process", [](Deployment&, ExampleHost& host) { host.resultOf("reset"); }},
       }) {
    SCOPED_TRACE(each.resetter);
    Deployment deployment;
    ExampleHost host = deployment.start("phone");
    host.resultOf("enroll alice");
    ASSERT_NO_THROW(deployment.signIn(host, "alice"));

    each.reset(deployment, host);
    EXPECT_EQ(host.resultOf("list"), Json::array());
    for (const std::string user : {"alice", "bob"}) {
      EXPECT_NO_THROW(host.resultOf("enroll " + user)) << deployment.log();
      EXPECT_NO_THROW(deployment.signIn(host, user)) << deployment.log();
    }
    // What the process stored is named after the new installation id.
    ExampleHost next = deployment.start("phone");
    EXPECT_NO_THROW(deployment.signIn(next, "bob")) << deployment.log();
  }
}

}  // namespace
}  // namespace qmt::test
