// What the calls say when another process holds the device's storage for longer than they wait.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <sqlite3.h>

#include <qmt/QMTConfig.h>

#include "base/handle.h"
#include "client/foundation/ClientIdentity.h"
#include "client/foundation/EncryptedStorage.h"
#include "client/foundation/identityClaims.h"
#include "client/platform/linux/DeviceFolder.h"
#include "tests/support/client/resultOf.h"

namespace qmt {
namespace {

using namespace std::chrono_literals;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

std::atomic<int> lockWaitsBegun = 0;
void countLockWait() { ++lockWaitsBegun; }

// Runs the call while its first wait for a lock runs out, and gives what it gives. Time passes
// once, by the length of the wait, so that what follows falls within its ten seconds.
template <class Call>
auto whileAWaitRunsOut(test::TestDevice& device, Call call) {
  lockWaitsBegun = 0;
  platform::observeLockWaits(countLockWait);
  auto waited = std::async(std::launch::async, call);
  for (bool advanced = false; waited.wait_for(1ms) != std::future_status::ready;) {
    if (!advanced && lockWaitsBegun > 0) {
      device.clock().advance(10s);
      advanced = true;
    }
  }
  platform::observeLockWaits(nullptr);
  return waited.get();
}

// Takes the lock of the device's database through a connection of its own, as another process
// would, just before the first read of a default whose key holds `subject`, or before the first
// list of defaults where `subject` is empty; and holds it while it lives.
class HoldingDefaults final : public platform::DefaultsStore {
 public:
  HoldingDefaults(std::shared_ptr<DefaultsStore> real, std::string subject,
                  const std::filesystem::path& folder)
      : real_(std::move(real)), subject_(std::move(subject)), folder_(folder) {}

  platform::Result<platform::DefaultsValue, platform::Status> read(std::string_view suite,
                                                                   std::string_view key) override {
    if (!subject_.empty() && key.contains(subject_)) hold();
    return real_->read(suite, key);
  }
  platform::Status write(std::string_view suite, std::string_view key,
                         const platform::DefaultsValue& value) override {
    return real_->write(suite, key, value);
  }
  platform::Status remove(std::string_view suite, std::string_view key) override {
    return real_->remove(suite, key);
  }
  platform::Result<platform::DefaultsEntries, platform::Status> list(
      std::string_view suite, std::string_view prefix) override {
    if (subject_.empty()) hold();
    return real_->list(suite, prefix);
  }

 private:
  void hold() {
    if (holder_) return;
    sqlite3* opened = nullptr;
    sqlite3_open((folder_ / "device.db").c_str(), &opened);
    holder_.reset(opened);
    if (sqlite3_exec(opened, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot hold the database");
    }
  }

  std::shared_ptr<DefaultsStore> real_;
  std::string subject_;
  const std::filesystem::path& folder_;
  Handle<sqlite3, sqlite3_close> holder_;
};

// A stopped holder cost the client's installation id its one wait; what cannot be had without
// that id, or whose key could not be looked up in the ten seconds after, must say that the lock
// is the reason and that trying again helps, and never that a key is missing for good.
TEST(HeldStorage, WhatALockKeptFromBeingReadSaysSoAndToTryAgain) {
  test::TestDevice device({.manualClock = true});
  const auto config = QMTConfig::create();
  config->setConsumerId("2b5a3c9e-5f0e-4a3b-9c1d-7e8f9a0b1c2d");
  const ClientIdentity before(*config);
  ASSERT_TRUE(before.privateKey());

  sqlite3* opened = nullptr;
  ASSERT_EQ(sqlite3_open((device.folder() / "device.db").c_str(), &opened), SQLITE_OK);
  const Handle<sqlite3, sqlite3_close> holder(opened);
  ASSERT_EQ(sqlite3_exec(opened, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const ClientIdentity identity =
      whileAWaitRunsOut(device, [&] { return ClientIdentity(*config); });
  ASSERT_FALSE(identity.installationId());

  const std::pair<const char*, std::function<Result<>()>> calls[] = {
      {"a load of the store",
       [&]() -> Result<> {
         QMT_TRY(test::resultOf(
             device, EncryptedStorage::retrieve(identity.storageIdentifier(),
                                                identity.installationId(), identity.settings())));
         return {};
       }},
      {"a signature",
       [&]() -> Result<> {
         QMT_TRY(before.signMessageSecure(Bytes(32, 1)));
         return {};
       }},
  };
  for (const auto& [call, run] : calls) {
    SCOPED_TRACE(call);
    const Result<> outcome = run();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), 104);
    EXPECT_THAT(outcome.error().message(),
                AllOf(HasSubstr("database is locked"), HasSubstr("try again"),
                      Not(HasSubstr("Re-enrollment"))));
  }
  EXPECT_EQ(lockWaitsBegun, 1) << "a later call waited again";
  sqlite3_exec(opened, "COMMIT", nullptr, nullptr, nullptr);
}

// The checks of an identity id that the relying party names read every user's records, the
// user's identity mapping and the user's markers. One that a lock kept from being read names the
// lock and says to try again.
TEST(HeldStorage, RecordsThatALockKeptFromTheChecksOfAnIdentitySaySoAndToTryAgain) {
  constexpr const char* kIdentity = "aaaaaaaa-0000-4000-8000-000000000001";
  const struct {
    const char* read;
    std::string subject;
    std::function<std::string(const QMTSettings&)> check;
  } cases[] = {
      {"every user's records", "",
       [](const QMTSettings& settings) {
         const auto users = readDeviceUsers(settings);
         return users ? std::string("read") : users.error();
       }},
      {"the user's identity mapping", "qmt_identity_mapping_ann",
       [&](const QMTSettings&) {
         const auto conflict = identityConflict("ann", kIdentity);
         return conflict ? conflict->reason : "none";
       }},
      {"the user's markers", "credential_ann_",
       [&](const QMTSettings&) {
         const auto conflict = identityConflict("ann", kIdentity);
         return conflict ? conflict->reason : "none";
       }},
  };
  for (const auto& [read, subject, check] : cases) {
    SCOPED_TRACE(read);
    std::filesystem::path folder;
    test::TestDevice device({.manualClock = true, .customize = [&](platform::Platform& platform) {
                               platform.defaults = std::make_shared<HoldingDefaults>(
                                   platform.defaults, subject, folder);
                             }});
    folder = device.folder();
    const auto config = QMTConfig::create();
    const auto settings = config->snapshot();
    ASSERT_TRUE(ClientIdentity(settings).installationId());
    EXPECT_THAT(whileAWaitRunsOut(device, [&] { return check(*settings); }),
                AllOf(HasSubstr("database is locked"), HasSubstr("try again")));
  }
}

}  // namespace
}  // namespace qmt
