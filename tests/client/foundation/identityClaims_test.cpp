#include "client/foundation/identityClaims.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include <gmock/gmock.h>

#include <qmt/RelyingParty.h>
#include <qmt/platform/LinuxPlatform.h>

#include "client/platform/linux/Database.h"
#include "tests/support/device/TestDevice.h"

namespace qmt {
namespace {

using Kind = IdentityConflict::Kind;

constexpr const char* kIdentity = "aaaaaaaa-0000-4000-8000-000000000001";

// Runs `before` ahead of each write of a default whose key holds `subject`.
class WatchedDefaults final : public platform::DefaultsStore {
 public:
  WatchedDefaults(std::shared_ptr<DefaultsStore> real, std::string subject,
                  std::function<void()> before)
      : real_(std::move(real)), subject_(std::move(subject)), before_(std::move(before)) {}

  platform::Result<platform::DefaultsValue, platform::Status> read(std::string_view suite,
                                                                   std::string_view key) override {
    return real_->read(suite, key);
  }
  platform::Status write(std::string_view suite, std::string_view key,
                         const platform::DefaultsValue& value) override {
    if (key.find(subject_) != std::string_view::npos) before_();
    return real_->write(suite, key, value);
  }
  platform::Status remove(std::string_view suite, std::string_view key) override {
    return real_->remove(suite, key);
  }
  platform::Result<platform::DefaultsEntries, platform::Status> list(
      std::string_view suite, std::string_view prefix) override {
    return real_->list(suite, prefix);
  }

 private:
  std::shared_ptr<DefaultsStore> real_;
  std::string subject_;
  std::function<void()> before_;
};

// Set once Bob's adoption waits for the lock of the device's storage, or has ended.
std::atomic<bool> bobHeldBackOrDone = false;
void bobHeldBack() {
  bobHeldBackOrDone = true;
  bobHeldBackOrDone.notify_all();
}

// Bob's adoption tries to come in between Ann's check and Ann's mapping. He runs as another process
// would, through a platform of his own on the same folder, so that only the lock on the file holds
// him back. Had he got in, both would hold the id, and one of them would reach the other's share.
TEST(IdentityClaims, OfTwoUsersTakingOnOneIdAtOnceOnlyOneGetsIt) {
  const auto config = QMTConfig::create();
  std::filesystem::path folder;
  std::shared_ptr<const platform::Platform> bobsPlatform;
  std::future<std::optional<IdentityConflict>> bob;
  test::TestDevice device({.customize = [&](platform::Platform& platform) {
    platform.defaults =
        std::make_shared<WatchedDefaults>(platform.defaults, "qmt_identity_mapping_ann", [&] {
          // Ann's adoption goes on with the parts of her platform that it holds already.
          platform::install(
              platform::makeLinuxPlatform({.folder = folder, .bundleId = "com.example.host"}));
          bobsPlatform = platform::current();
          platform::observeLockWaits(bobHeldBack);
          bob = std::async(std::launch::async, [&] {
            const auto party = RelyingParty::create(*config);
            auto conflict = adoptIdentityId(*party, "bob", kIdentity);
            bobHeldBack();
            return conflict;
          });
          bobHeldBackOrDone.wait(false);
          platform::observeLockWaits(nullptr);
        });
  }});
  folder = device.folder();
  const auto ann = RelyingParty::create(*config);

  EXPECT_EQ(adoptIdentityId(*ann, "ann", kIdentity), std::nullopt);
  ASSERT_TRUE(bob.valid());
  const auto bobsConflict = bob.get();
  bobsPlatform->shutDown();
  ASSERT_TRUE(bobsConflict);
  EXPECT_EQ(bobsConflict->kind, Kind::kAnotherUsers);
  EXPECT_EQ(RelyingParty::lookupIdentityMapping("ann"), kIdentity);
  EXPECT_EQ(RelyingParty::lookupIdentityMapping("bob"), std::nullopt);
  EXPECT_EQ(ann->identityID(), kIdentity);
}

TEST(IdentityClaims, NoIdIsTakenOnWhileTheStorageCannotBeRead) {
  test::TestDevice device;
  const auto party = RelyingParty::create(*QMTConfig::create());
  std::ofstream(device.folder() / "device.db", std::ios::binary) << "no database";
  device.restart();

  const auto conflict = adoptIdentityId(*party, "ann", kIdentity);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->kind, Kind::kAnotherUsers);
  EXPECT_THAT(conflict->reason, testing::HasSubstr("OSStatus=-36"));
  EXPECT_EQ(party->identityID(), std::nullopt);
}

// A mapping that holds no text may name any id: the user's own is not stored over, and another
// user's counts as a claim on every id.
TEST(IdentityClaims, AMappingThatHoldsNoTextStopsEveryAdoptionItMayStandIn) {
  const struct {
    const char* holder;
    platform::DefaultsValue held;
    Kind kind;
  } cases[] = {
      {"ann", std::string("\xff\xfe"), Kind::kNotTheLocalOne},
      {"ann", true, Kind::kNotTheLocalOne},
      {"bob", std::string("\xff\xfe"), Kind::kAnotherUsers},
      {"bob", true, Kind::kAnotherUsers},
  };
  for (const auto& [holder, held, kind] : cases) {
    SCOPED_TRACE(holder);
    test::TestDevice device;
    const auto party = RelyingParty::create(*QMTConfig::create());
    const std::string key = std::string("qmt_identity_mapping_") + holder;
    ASSERT_EQ(platform::UserDefaults().write(key, held), platform::Status::kSuccess);

    const auto conflict = adoptIdentityId(*party, "ann", kIdentity);
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->kind, kind);
    EXPECT_EQ(*platform::UserDefaults().read(key), held);
    EXPECT_EQ(party->identityID(), std::nullopt);
  }
}

}  // namespace
}  // namespace qmt
