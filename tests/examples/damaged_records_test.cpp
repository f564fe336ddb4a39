// Records of one user damaged in the device's file, as a person with the file might damage them:
// that user leaves and enrols again, and no other user loses anything.
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "tests/support/example/Deployment.h"
#include "tests/support/example/DeviceFile.h"

namespace qmt::test {
namespace {

// The store that holds a share under the identity id, as the store's own records say.
std::optional<std::string> storeOf(DeviceFile& file, const std::string& identityId) {
  const auto stores = file.column(
      "SELECT substr(key, 1, 36) FROM defaults WHERE key LIKE '%.hasKeyset' AND "
      "substr(key, 1, 36) || '.identityId' IN (SELECT key FROM defaults WHERE value = ?)",
      {identityId});
  if (stores.empty()) return std::nullopt;
  return stores.front();
}

// The keychain's entry of the store; empty when it is gone.
std::string entryOf(DeviceFile& file, const std::string& store) {
  const auto entries = file.column("SELECT hex(data) FROM keychain WHERE account = ?", {store});
  return entries.empty() ? std::string() : entries.front();
}

std::string mappingKey(const std::string& user) { return "qmt_identity_mapping_" + user; }

struct Users {
  std::string xId, yId;  // identity ids
  std::string xStore, yStore;
};

// A phone on which x and y have enrolled, by a process that has ended since.
struct Phone {
  Phone() {
    ExampleHost host = deployment.start("phone");
    host.resultOf("enroll x");
    host.resultOf("enroll y");
    EXPECT_EQ(host.finish(), 0);
  }

  DeviceFile file() const { return DeviceFile(deployment.folderOf("phone") / "device.db"); }

  Users users() const {
    DeviceFile device = file();
    const auto mappingOf = [&](const std::string& user) {
      return device.value("SELECT value FROM defaults WHERE key = ?", {mappingKey(user)});
    };
    Users found{.xId = mappingOf("x"), .yId = mappingOf("y")};
    found.xStore = storeOf(device, found.xId).value();
    found.yStore = storeOf(device, found.yId).value();
    return found;
  }

  ExampleHost start() const { return deployment.start("phone"); }

  void signsIn(ExampleHost& host, const std::string& user) {
    EXPECT_NO_THROW(deployment.signIn(host, user)) << user << "\n" << deployment.log();
  }

  Deployment deployment;
};

// Each damage is done with the processes of the host gone, as a person who edits the file would.
TEST(DamagedRecords, UnenrolmentRemovesTheUsersOwnStoreAndNoOther) {
  const std::string broken = "UPDATE defaults SET value = 'broken' WHERE key = ?";
  const std::string recordNaming =
      "UPDATE defaults SET value = json_set(value, '$.identity_id', ?) "
      "WHERE suite = 'com.kellmarn.qmt.enrollment' AND key = 'enrollment_' || ?";
  const std::string garbled =
      "UPDATE keychain SET data = zeroblob(length(data)) WHERE account IN (?, ?)";
  const struct {
    const char* name;
    std::function<void(DeviceFile&, const Users&)> damage;
    bool told;       // the un-enrolment finds x's store, else it removes nothing and says so
    bool yIsIntact;  // else y must leave and enrol again too
  } cases[] = {
      {"x's mapping set to y's id",
       [](DeviceFile& file, const Users& ids) {
         file.column("UPDATE defaults SET value = ? WHERE key = ?", {ids.yId, mappingKey("x")});
       },
       true, true},
      {"x's mapping deleted",
       [](DeviceFile& file, const Users&) {
         file.column("DELETE FROM defaults WHERE key = ?", {mappingKey("x")});
       },
       true, true},
      {"x's mapping and marker deleted",
       [](DeviceFile& file, const Users&) {
         file.column("DELETE FROM defaults WHERE key IN (?, 'credential_x_mpc')",
                     {mappingKey("x")});
       },
       true, true},
      {"x's mapping in the other letter case",
       [](DeviceFile& file, const Users&) {
         file.column("UPDATE defaults SET value = upper(value) WHERE key = ?", {mappingKey("x")});
       },
       true, true},
      {"x's mapping broken and x's record naming an unknown id",
       [&](DeviceFile& file, const Users&) {
         file.column(broken, {mappingKey("x")});
         file.column(recordNaming, {"aaaaaaaa-0000-4000-8000-000000000001", "x"});
       },
       true, true},
      {"y's mapping set to x's id and x's broken",
       [&](DeviceFile& file, const Users& ids) {
         file.column("UPDATE defaults SET value = ? WHERE key = ?", {ids.xId, mappingKey("y")});
         file.column(broken, {mappingKey("x")});
       },
       true, false},
      {"both mappings broken and x's record naming y's id",
       [&](DeviceFile& file, const Users& ids) {
         for (const char* user : {"x", "y"}) file.column(broken, {mappingKey(user)});
         file.column(recordNaming, {ids.yId, "x"});
       },
       true, false},
      {"x's marker giving y's credential and x's mapping broken",
       [&](DeviceFile& file, const Users&) {
         file.column(
             "UPDATE defaults SET value = (SELECT value FROM defaults WHERE key = "
             "'credential_y_mpc') WHERE key = 'credential_x_mpc'");
         file.column(broken, {mappingKey("x")});
       },
       true, true},
      {"x's marker giving no credential of this device and y's mapping broken",
       [&](DeviceFile& file, const Users&) {
         file.column("UPDATE defaults SET value = 'junk' WHERE key = 'credential_x_mpc'");
         file.column(broken, {mappingKey("y")});
       },
       true, false},
      {"the same with both stores garbled",
       [&](DeviceFile& file, const Users& ids) {
         for (const char* user : {"x", "y"}) file.column(broken, {mappingKey(user)});
         file.column(recordNaming, {ids.yId, "x"});
         file.column(garbled, {ids.xStore, ids.yStore});
       },
       false, false},
  };
  for (const auto& [name, damage, told, yIsIntact] : cases) {
    SCOPED_TRACE(name);
    Phone phone;
    const Users ids = phone.users();
    std::string xEntry, yEntry;
    {
      DeviceFile file = phone.file();
      damage(file, ids);
      xEntry = entryOf(file, ids.xStore);
      yEntry = entryOf(file, ids.yStore);
    }

    ExampleHost host = phone.start();
    const Json left = host.run("unenroll x");
    {
      DeviceFile file = phone.file();
      EXPECT_TRUE(entryOf(file, ids.yStore) == yEntry) << "y's store changed";
      EXPECT_TRUE(entryOf(file, ids.xStore) == (told ? "" : xEntry))
          << (told ? "x's store is left" : "x's store changed");
    }
    const auto bothEnrolAgain = [&](ExampleHost& later) {
      if (!yIsIntact && told) {
        const Json refused = later.run("authenticate y");
        EXPECT_THAT(refused.at("error").value("message", ""), testing::HasSubstr("enroll again"))
            << refused;
        later.resultOf("unenroll y");
      }
      if (!yIsIntact) later.resultOf("enroll y");
      phone.signsIn(later, "y");
      later.resultOf("enroll x");
      phone.signsIn(later, "x");
      phone.signsIn(later, "y");
    };
    try {
      if (told) {
        EXPECT_TRUE(left.at("error").is_null()) << left;
        bothEnrolAgain(host);
      } else {
        EXPECT_EQ(left.at("error").value("code", 0), 104) << left;
        EXPECT_THAT(left.at("error").value("message", ""), testing::HasSubstr("resetEnclave()"));
        host.resultOf("reset");
        // Every user enrols afresh, as at the next start of the host.
        ExampleHost next = phone.start();
        bothEnrolAgain(next);
      }
    } catch (const std::exception& failed) {
      ADD_FAILURE() << failed.what();
    }
  }
}

// A damaged mapping is its user's trouble: it names no identity, so it stands against nobody
// else's.
TEST(DamagedRecords, AMappingThatHoldsANumberBlocksItsUserAlone) {
  Phone phone;
  phone.file().column("UPDATE defaults SET value = 2 WHERE key = ?", {mappingKey("y")});
  ExampleHost host = phone.start();
  host.resultOf("enroll z");
  phone.signsIn(host, "z");
  phone.signsIn(host, "x");
  const Json refused = host.run("authenticate y");
  EXPECT_EQ(refused.at("error").value("code", 0), 104) << refused;
  EXPECT_THAT(refused.at("error").value("message", ""), testing::HasSubstr("enroll again"));
  host.resultOf("unenroll y");
  host.resultOf("enroll y");
  phone.signsIn(host, "y");
  phone.signsIn(host, "z");
}

// Identity ids are UUIDs, whatever the letter case of their text.
TEST(DamagedRecords, AMappingInTheOtherLetterCaseFindsTheStore) {
  Phone phone;
  phone.file().column("UPDATE defaults SET value = upper(value) WHERE key = ?", {mappingKey("x")});
  ExampleHost host = phone.start();
  phone.signsIn(host, "x");
  phone.signsIn(host, "y");
  EXPECT_TRUE(host.resultOf("check x").contains("rawId"));
}

}  // namespace
}  // namespace qmt::test
