/*
 * Plays out how users lay claim to identity ids on one device, and how the store of a user who
 * leaves is told from the others. The adoption tests write defaults or damage the storage, call
 * adoptIdentityId, and then look at the conflict, the stored mappings and the party's own id. The
 * tests of leaving users build DeviceUsers values by hand and pass them to storeOfLeavingUser, so
 * they touch no storage. The last test joins both sides: it plants a store's defaults, has
 * readDeviceUsers find them, and expects identityConflict to refuse the id.
 */
#include "client/foundation/identityClaims.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include <gmock/gmock.h>

#include <qmt/RelyingParty.h>
#include <qmt/platform/LinuxPlatform.h>

#include "base/text.h"
#include "client/foundation/EncryptedStorage.h"
#include "client/foundation/identifiers.h"
#include "client/platform/linux/Database.h"
#include "tests/support/device/TestDevice.h"

namespace qmt {
namespace {

using Kind = IdentityConflict::Kind;

// The id that the adoption tests have Ann or Bob take on. It names no store on a fresh device, so
// a conflict over it comes from what the test itself arranged.
constexpr const char* kIdentity = "aaaaaaaa-0000-4000-8000-000000000001";

// Runs `before` ahead of each write of a default whose key holds `subject`.
class WatchedDefaults final : public platform::DefaultsStore {
 public:
  // Takes the store it wraps by value, so a caller can pass the platform's present defaults and
  // put the wrapper in their place in one statement.
  WatchedDefaults(std::shared_ptr<DefaultsStore> real, std::string subject,
                  std::function<void()> before)
      : real_(std::move(real)), subject_(std::move(subject)), before_(std::move(before)) {}

  platform::Result<platform::DefaultsValue, platform::Status> read(std::string_view suite,
                                                                   std::string_view key) override {
    return real_->read(suite, key);
  }
  platform::Status write(std::string_view suite, std::string_view key,
                         const platform::DefaultsValue& value) override {
    // The hook runs on the writing thread and ends before the value reaches the real store, so
    // whatever it starts still finds the old state. An empty subject would match each write, as
    // find then gives 0.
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
  // Called again for each matching write, with no guard against a second run.
  std::function<void()> before_;
};

// Set once Bob's adoption waits for the lock of the device's storage, or has ended.
std::atomic<bool> bobHeldBackOrDone = false;
// Serves two callers: the platform, when a wait for a lock begins, and Bob's own thread, when his
// adoption has ended. Ann's hook can then go on whether or not Bob met the lock.
void bobHeldBack() {
  bobHeldBackOrDone = true;
  // Comes after the store, since a thread woken earlier would still read false and go back to
  // sleep.
  bobHeldBackOrDone.notify_all();
}

// Bob's adoption tries to come in between Ann's check and Ann's mapping. He runs as another process
// would, through a platform of his own on the same folder, so that only the lock on the file holds
// him back. Had he got in, both would hold the id, and one of them would reach the other's share.
TEST(IdentityClaims, OfTwoUsersTakingOnOneIdAtOnceOnlyOneGetsIt) {
  const auto config = QMTConfig::create();
  // Captured by reference while still empty, and filled in once the device exists. The hook reads
  // it later, during Ann's adoption.
  std::filesystem::path folder;
  std::shared_ptr<const platform::Platform> bobsPlatform;
  // Lives outside the hook on purpose. The destructor of a future from std::async waits for its
  // thread, so a local one would keep Ann in the hook, holding her lock, while Bob waits for that
  // same lock.
  std::future<std::optional<IdentityConflict>> bob;
  test::TestDevice device({.customize = [&](platform::Platform& platform) {
    platform.defaults =
        std::make_shared<WatchedDefaults>(platform.defaults, "qmt_identity_mapping_ann", [&] {
          // Ann's adoption goes on with the parts of her platform that it holds already.
          platform::install(
              platform::makeLinuxPlatform({.folder = folder, .bundleId = "com.example.host"}));
          // Read right after the install, so this is Bob's platform. The test keeps it in order to
          // shut it down once he is done.
          bobsPlatform = platform::current();
          // Set before Bob's thread starts, so that his first wait cannot slip by unseen.
          platform::observeLockWaits(bobHeldBack);
          // The launch policy matters: a deferred call would not start until bob.get(), and the
          // wait below would have nobody to end it.
          bob = std::async(std::launch::async, [&] {
            const auto party = RelyingParty::create(*config);
            auto conflict = adoptIdentityId(*party, "bob", kIdentity);
            // Covers the run in which Bob met no lock. Without this call the hook would sleep for
            // good instead of letting the expectations below fail.
            bobHeldBack();
            return conflict;
          });
          // Returns at once if the flag is already true. From here Bob is either waiting or
          // finished, and Ann's mapping may be written.
          bobHeldBackOrDone.wait(false);
          platform::observeLockWaits(nullptr);
        });
  }});
  // Must come before Ann's adoption, whose hook opens Bob's platform on this path.
  folder = device.folder();
  const auto ann = RelyingParty::create(*config);

  EXPECT_EQ(adoptIdentityId(*ann, "ann", kIdentity), std::nullopt);
  // Shows that the hook ran at all. Calling get() on a future without a state is undefined, so the
  // test stops here otherwise.
  ASSERT_TRUE(bob.valid());
  // Bob can finish now that Ann's adoption has returned. His platform is shut down after this, not
  // before, as his thread uses it until then.
  const auto bobsConflict = bob.get();
  bobsPlatform->shutDown();
  ASSERT_TRUE(bobsConflict);
  // Bob's check came after Ann's mapping was stored, so he is told of another user and not of
  // storage that he could not read.
  EXPECT_EQ(bobsConflict->kind, Kind::kAnotherUsers);
  EXPECT_EQ(RelyingParty::lookupIdentityMapping("ann"), kIdentity);
  EXPECT_EQ(RelyingParty::lookupIdentityMapping("bob"), std::nullopt);
  EXPECT_EQ(ann->identityID(), kIdentity);
}

TEST(IdentityClaims, NoIdIsTakenOnWhileTheStorageCannotBeRead) {
  test::TestDevice device;
  const auto party = RelyingParty::create(*QMTConfig::create());
  // Replaces the database with text that is no SQLite file. The stream is a temporary, so it is
  // flushed and closed by the end of the statement, before the restart opens the file again.
  std::ofstream(device.folder() / "device.db", std::ios::binary) << "no database";
  device.restart();

  const auto conflict = adoptIdentityId(*party, "ann", kIdentity);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->kind, Kind::kUnreadable);
  EXPECT_EQ(conflict->code(), QMTErrorCode::kStorageAccessFailed);
  EXPECT_THAT(conflict->reason, testing::HasSubstr("OSStatus=-36"));
  // A refused adoption must leave the party without an id as well, or it would act under one that
  // was not checked.
  EXPECT_EQ(party->identityID(), std::nullopt);
}

// A mapping that holds no text may name any id, so its user's own is not stored over. Another
// user's names no identity, and stands against nobody else's adoption.
TEST(IdentityClaims, AMappingThatHoldsNoTextStopsItsOwnUsersAdoptionAlone) {
  const struct {
    const char* holder;
    // Two ways to hold no text: bytes that are not valid UTF-8, and a boolean.
    platform::DefaultsValue held;
    // The conflict that Ann's adoption should meet; nullopt means that it goes through.
    std::optional<Kind> kind;
  } cases[] = {
      {"ann", std::string("\xff\xfe"), Kind::kNotTheLocalOne},
      {"ann", true, Kind::kNotTheLocalOne},
      {"bob", std::string("\xff\xfe"), std::nullopt},
      {"bob", true, std::nullopt},
  };
  for (const auto& [holder, held, kind] : cases) {
    SCOPED_TRACE(holder);
    test::TestDevice device;
    const auto party = RelyingParty::create(*QMTConfig::create());
    const std::string key = std::string("qmt_identity_mapping_") + holder;
    ASSERT_EQ(platform::UserDefaults().write(key, held), platform::Status::kSuccess);

    const auto conflict = adoptIdentityId(*party, "ann", kIdentity);
    EXPECT_EQ(conflict ? std::optional(conflict->kind) : std::nullopt, kind);
    // Unchanged in all four cases: Ann's damaged mapping is not stored over, and Bob's is not
    // tidied away by her success.
    EXPECT_EQ(*platform::UserDefaults().read(key), held);
    EXPECT_EQ(party->identityID(), kind ? std::nullopt : std::optional<std::string>(kIdentity));
  }
}

// Stores a and b hold shares under identity ids a and b; x and y are users with a two-party
// credential each, cx and cy.
TEST(IdentityClaims, TheStoreOfALeavingUserIsFoundByEveryUsersRecordsAndTheSealedCredentials) {
  using Store = DeviceUsers::Store;
  using User = DeviceUsers::User;
  using Choice = LeavingUsersStore::Kind;
  const std::string a = "aaaaaaaa-0000-4000-8000-00000000000a";
  const std::string b = "bbbbbbbb-0000-4000-8000-00000000000b";
  // Store names are random, so nothing in a name hints at its owner. What links a user to a store
  // is the identity id or the credential sealed in it.
  const Store storeA{Uuid::random(), a};
  const Store storeB{Uuid::random(), b};
  // Without a mapping the user counts as one whose mapping is damaged, not as one who never had
  // any. The credential id is built first, because the id is moved from afterwards.
  const auto user = [](std::string id, std::optional<std::string> mapped) {
    const std::string credential = "c" + id;
    return User{.id = std::move(id),
                .mapped = mapped,
                .mappingDamaged = !mapped,
                .mayHoldShare = true,
                .credentialId = credential};
  };
  const User x = user("x", a);
  const User y = user("y", b);
  // The mapping is lost but the marker still gives the credential, cx, so x can be matched to a
  // store by what it seals.
  const User xBroken = user("x", std::nullopt);
  const User yBroken = user("y", std::nullopt);
  // Maps a store's name to the credential it gave up. When x and y both map to b and nothing has
  // been opened, the answer is kOpen with both names; with this map, storeA seals cx and is x's.
  const SealedCredentials bothSealed{{storeA.name, "cx"}, {storeB.name, "cy"}};
  // Neither store gives a credential, so the records must decide alone. They do where x maps to a,
  // but not where x's mapping is broken and y names a.
  const SealedCredentials noneOpens{{storeA.name, std::nullopt}, {storeB.name, std::nullopt}};
  // Finds x's store by elimination: storeB seals cy and so is y's, which leaves storeA for x even
  // though it does not open.
  const SealedCredentials onlyYs{{storeA.name, std::nullopt}, {storeB.name, "cy"}};
  User xRecordingB = xBroken;
  xRecordingB.recorded = b;
  User yGarbled = y;
  // Text that does not parse as JSON, yet has x's identity id in it. Such a mention must not make
  // storeA count as y's.
  yGarbled.garbled = R"({"user_id":"y", )" + a;
  User xUnknown = xBroken;
  xUnknown.credentialId.reset();
  // Has an identity id but does not set mayHoldShare, so the expected answer is kNone although y's
  // store is there.
  const User passkeyOnly{.id = "x", .mapped = a};
  // x's marker gives y's credential id, and x's record x's own identity id or y's.
  User xMarkedY = xBroken;
  xMarkedY.recorded = a;
  // Both users now give cy. With y mapped to b, storeB is y's and x's record still names a, so
  // storeA is found; without y's own id the answer is kUntold.
  xMarkedY.credentialId = "cy";
  User xMarkedYRecordingB = xMarkedY;
  // Record and marker now both point x at storeB, which y claims too. Taking either store could
  // cost y a share, so the answer is kUntold.
  xMarkedYRecordingB.recorded = b;
  User yWithoutCredential = y;
  yWithoutCredential.credentialId.reset();
  User xMarkedJunk = x;
  // No store seals this id, so it is no help. x's mapping to a is enough while storeB opens to cy,
  // and is not once storeB stays shut.
  xMarkedJunk.credentialId = "junk";
  // Records that agree with each other, beside a marker that gives the other user's credential.
  User xSure = x;
  xSure.recorded = a;
  xSure.credentialId.reset();
  User ySureMarkedX = y;
  ySureMarkedX.recorded = b;
  // y's marker claims the credential in storeA, which x's mapping and record both name. Two good
  // records do not outweigh that claim, and the answer is kUntold.
  ySureMarkedX.credentialId = "cx";
  User yBrokenMarkedX = yBroken;
  yBrokenMarkedX.credentialId = "cx";
  User xMarkedYRecordingBMapped = x;
  xMarkedYRecordingBMapped.recorded = b;
  xMarkedYRecordingBMapped.credentialId = "cy";

  // A row may leave off its last fields: store is then empty, and toOpen is an empty list.
  const struct {
    const char* name;
    std::vector<User> users;
    std::vector<Store> stores;
    SealedCredentials sealed;
    Choice kind;
    std::optional<Store> store;
    // The stores whose credentials are needed before a choice can be made. One row fills it, the
    // one that expects kOpen.
    std::vector<Uuid> toOpen;
  } cases[] = {
      {"records that agree", {x, y}, {storeA, storeB}, {}, Choice::kStore, storeA},
      {"x's mapping names y's id",
       {user("x", b), y},
       {storeA, storeB},
       {},
       Choice::kOpen,
       {},
       {storeA.name, storeB.name}},
      {"x's mapping names y's id, opened",
       {user("x", b), y},
       {storeA, storeB},
       bothSealed,
       Choice::kStore,
       storeA},
      {"x's mapping gone", {xBroken, y}, {storeA, storeB}, bothSealed, Choice::kStore, storeA},
      {"y's mapping names x's id, x's broken",
       {xBroken, user("y", a)},
       {storeA, storeB},
       bothSealed,
       Choice::kStore,
       storeA},
      {"the same, and neither store opens",
       {xBroken, user("y", a)},
       {storeA, storeB},
       noneOpens,
       Choice::kUntold},
      {"x's record names y's id, both broken",
       {xRecordingB, yBroken},
       {storeA, storeB},
       bothSealed,
       Choice::kStore,
       storeA},
      {"the same, and neither store opens",
       {xRecordingB, yBroken},
       {storeA, storeB},
       noneOpens,
       Choice::kUntold},
      {"x's store does not open, y's seals y's",
       {xBroken, y},
       {storeA, storeB},
       onlyYs,
       Choice::kStore,
       storeA},
      {"x's store does not open, nor does y's",
       {xBroken, y},
       {storeA, storeB},
       noneOpens,
       Choice::kUntold},
      {"two stores seal x's credential",
       {xBroken, yBroken},
       {storeA, storeB},
       {{storeA.name, "cx"}, {storeB.name, "cx"}},
       Choice::kUntold},
      {"a store seals nobody's known credential",
       {xBroken},
       {storeA, storeB},
       {{storeA.name, std::nullopt}, {storeB.name, "someone's"}},
       Choice::kStore,
       storeA},
      {"two stores open to nothing, x's records name one",
       {x},
       {storeA, storeB},
       noneOpens,
       Choice::kStore,
       storeA},
      {"x's credential id unknown, and y found",
       {xUnknown, y},
       {storeA, storeB},
       {{storeA.name, "c"}, {storeB.name, "cy"}},
       Choice::kStore,
       storeA},
      {"y's record garbled around x's id",
       {x, yGarbled},
       {storeA, storeB},
       bothSealed,
       Choice::kStore,
       storeA},
      {"x's store named by y's garbled record, and not opening",
       {x, yGarbled},
       {storeA, storeB},
       onlyYs,
       Choice::kStore,
       storeA},
      {"x's marker gives y's credential, x's mapping broken",
       {xMarkedY, y},
       {storeA, storeB},
       bothSealed,
       Choice::kStore,
       storeA},
      {"the same, and x's record names y's id",
       {xMarkedYRecordingB, y},
       {storeA, storeB},
       bothSealed,
       Choice::kUntold},
      {"x's marker gives y's credential, whose own id is gone",
       {xMarkedY, yWithoutCredential},
       {storeA, storeB},
       bothSealed,
       Choice::kUntold},
      {"x's marker gives junk while y's mapping is broken",
       {xMarkedJunk, yBroken},
       {storeA, storeB},
       bothSealed,
       Choice::kStore,
       storeA},
      {"the same, and y not found",
       {xMarkedJunk, yBroken},
       {storeA, storeB},
       {{storeA.name, "cx"}, {storeB.name, std::nullopt}},
       Choice::kUntold},
      {"y's marker gives the credential of x's store, y's records y's id without a store",
       {xSure, ySureMarkedX},
       {storeA},
       {{storeA.name, "cx"}},
       Choice::kUntold},
      {"the same, and y's records name no id",
       {xSure, yBrokenMarkedX},
       {storeA},
       {{storeA.name, "cx"}},
       Choice::kUntold},
      {"each marker gives the other's credential, x's record names y's id",
       {xMarkedYRecordingBMapped, ySureMarkedX},
       {storeA, storeB},
       bothSealed,
       Choice::kUntold},
      {"x holds nothing while y's mapping is gone", {yBroken}, {storeB}, {}, Choice::kNone},
      {"x holds no share", {passkeyOnly, y}, {storeB}, {}, Choice::kNone},
  };
  for (const auto& [name, users, stores, sealed, kind, store, toOpen] : cases) {
    SCOPED_TRACE(name);
    // The user who leaves is x in each row, even where the list of users has no x.
    const auto choice = storeOfLeavingUser({users, stores}, "x", sealed);
    EXPECT_EQ(choice.kind, kind) << choice.reason;
    EXPECT_EQ(choice.store, store);
    // Compared in order: the names come in the order of the stores given.
    EXPECT_EQ(choice.toOpen, toOpen);
  }
}

// What x's records name goes with x where it is nobody else's and no store with a share has it.
TEST(IdentityClaims, AUserWithoutAStoreTakesOnlyTheKeysOfTheirOwnIdentity) {
  const std::string a = "aaaaaaaa-0000-4000-8000-00000000000a";
  const DeviceUsers::User x{.id = "x", .mapped = a};
  // Has neither mapping nor record at first, so nothing speaks against x taking a. The same y then
  // records a, and x gets no id of their own.
  DeviceUsers::User y{.id = "y", .mayHoldShare = true};
  EXPECT_EQ(storeOfLeavingUser({{x, y}, {}}, "x", {}).ownId, a);
  y.recorded = a;
  EXPECT_EQ(storeOfLeavingUser({{x, y}, {}}, "x", {}).ownId, std::nullopt);
}

// A store's name is made of the consumer id's text, and its record gives the identity id as it was
// written, which may be in another letter case. Un-enrolment finds the store either way, and an
// enrolment that would take the id on is refused by the same look at the stores.
TEST(IdentityClaims, AStoreIsFoundWhateverTheLetterCaseOfItsNameAndItsRecord) {
  const std::string lower = "aaaaaaaa-0000-4000-8000-00000000000a";
  const std::string upper = ascii_upper(lower);
  // Upper case in the first group and lower in the last, so it equals neither of the other two
  // spellings byte for byte.
  const std::string mixed = "AAAAAAAA-0000-4000-8000-00000000000a";
  const struct {
    std::string namedAfter;
    std::string recorded;
  } cases[] = {{lower, lower}, {upper, upper}, {upper, lower},
               {lower, upper}, {upper, mixed}, {lower, mixed}};
  for (const auto& [namedAfter, recorded] : cases) {
    SCOPED_TRACE(namedAfter + " recorded as " + recorded);
    test::TestDevice device;
    const auto settings = QMTConfig::create()->snapshot();
    // A copy, so the owner's consumer id shapes the store's name while the device's own settings
    // stay without it.
    QMTSettings owner = *settings;
    owner.consumerId = namedAfter;
    const Uuid store = storageIdentifier(owner, installationId(*settings));
    const platform::UserDefaults defaults;
    // This default and the next are all that the planted store consists of. No keyset is made,
    // since the look at the stores goes by these records.
    ASSERT_EQ(defaults.write(EncryptedStorage::identityIdKey(store), recorded),
              platform::Status::kSuccess);
    ASSERT_EQ(defaults.write(EncryptedStorage::hasKeysetKey(store), true),
              platform::Status::kSuccess);

    const auto users = readDeviceUsers(*settings);
    ASSERT_TRUE(users) << users.error();
    // The id comes back in the letters the store was named after, not as recorded: named after
    // upper and recorded as lower, it is expected in upper case.
    EXPECT_EQ(users->stores, std::vector<DeviceUsers::Store>({{store, namedAfter}}));
    // Asks in lower case whatever the row holds, and for a user with no records, so the refusal
    // can come from nothing but the planted store.
    const auto conflict = identityConflict("ann", lower);
    EXPECT_EQ(conflict ? std::optional(conflict->kind) : std::nullopt, Kind::kAnotherUsers);
  }
}

}  // namespace
}  // namespace qmt
