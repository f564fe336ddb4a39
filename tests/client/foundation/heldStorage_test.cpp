// What the calls say when another process holds the device's storage for longer than they wait.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <sqlite3.h>

#include <qmt/QMTConfig.h>

#include "base/handle.h"
#include "client/foundation/ClientIdentity.h"
#include "client/foundation/EncryptedStorage.h"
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
  lockWaitsBegun = 0;
  platform::observeLockWaits(countLockWait);
  auto waited = std::async(std::launch::async, [&] { return ClientIdentity(*config); });
  // Time passes once, by the length of the wait, so that what follows falls within its ten seconds.
  for (bool advanced = false; waited.wait_for(1ms) != std::future_status::ready;) {
    if (!advanced && lockWaitsBegun > 0) {
      device.clock().advance(10s);
      advanced = true;
    }
  }
  const ClientIdentity identity = waited.get();
  platform::observeLockWaits(nullptr);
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

}  // namespace
}  // namespace qmt
