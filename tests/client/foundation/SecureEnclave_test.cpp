#include "client/foundation/SecureEnclave.h"

#include <barrier>
#include <set>
#include <thread>

#include <gmock/gmock.h>

#include "base/bytes.h"
#include "tests/support/client/CapturedLog.h"
#include "tests/support/client/resultOf.h"

namespace qmt {
namespace {

using namespace std::chrono_literals;
using platform::OwnerCheck;
using platform::Status;
using test::Call;
using testing::Contains;
using testing::EndsWith;
using testing::HasSubstr;

class SecureEnclaveTest : public testing::Test {
 protected:
  static std::shared_ptr<SecureEnclave> enclave() { return SecureEnclave::sharedInstance(); }

  static Result<> store(std::string_view text, bool overwrite) {
    return SecureEnclave::storeData(bytes_of(text), "group", "item", overwrite);
  }
  static std::string stored() {
    const auto data = SecureEnclave::getDataFromKeychainWithGroup("group", "item");
    return data ? std::string(text_of(*data)) : "absent";
  }
  static std::optional<Uuid> findOrCreate() {
    return SecureEnclave::findOrCreateUUID("group", "item");
  }

  Result<> write(std::string_view text, bool requiresBiometrics = true) {
    return enclave()->createBioProtectedEntryWithKey(key_, bytes_of(text), requiresBiometrics);
  }
  // The entry's text, "absent", or the error's code.
  std::string retrieve(bool requiresBiometrics = true) {
    const auto entry = resultOf(device_, enclave()->retrieveEntryWithKey(key_, requiresBiometrics));
    if (!entry) return std::to_string(entry.error().code());
    return *entry ? std::string(text_of(**entry)) : "absent";
  }
  int entryReads() { return faults().count(Call::kKeychainRead, key_.upper_text()); }
  test::Faults& faults() { return device_.faults(); }

  test::TestDevice device_{{.manualClock = true}};
  test::CapturedLog log_;
  const Uuid key_ = Uuid::random();
};

TEST_F(SecureEnclaveTest, PlainItemIsReplacedOnlyOnRequestAndNeverLost) {
  ASSERT_TRUE(store("first", false));
  EXPECT_EQ(store("second", false).error().code(), 1001);
  ASSERT_TRUE(store("third", true));

  faults().fail(Call::kKeychainUpdate);
  EXPECT_FALSE(store("fourth", true));
  EXPECT_EQ(stored(), "third");
  EXPECT_FALSE(SecureEnclave::getUUIDFromKeychainWithGroup("group", "item"));

  EXPECT_TRUE(SecureEnclave::deleteFromKeychainWithGroup("group", "item"));
  EXPECT_EQ(stored(), "absent");
  EXPECT_EQ(SecureEnclave::deleteFromKeychainWithGroup("group", "item").error().code(), 104);
}

TEST_F(SecureEnclaveTest, FailedAddNamesTheGroupAndTheStatus) {
  const struct {
    Status status;
    int code;
    std::string ending;
  } cases[] = {
      {Status::kMissingEntitlement, 1002, "remove this keychain group \"group\" from your config."},
      {Status::kStorageFailure, 1000, "\"group\"\n(Security.framework/SecBase.h error code -36)"},
  };
  for (const auto& [status, code, ending] : cases) {
    faults().fail({.call = Call::kKeychainAdd, .times = 1, .status = status});
    const QMTError error = store("text", true).error();
    EXPECT_EQ(error.code(), code);
    EXPECT_THAT(error.message(), EndsWith(ending));
  }
}

TEST_F(SecureEnclaveTest, StoredUuidOutlivesAFailedRead) {
  const auto id = findOrCreate();
  ASSERT_TRUE(id);
  EXPECT_EQ(stored(), id->upper_text());

  faults().fail({.call = Call::kKeychainRead, .times = 1});
  EXPECT_FALSE(findOrCreate());
  device_.restart();
  EXPECT_EQ(findOrCreate(), id);
}

TEST_F(SecureEnclaveTest, CallersWhoRaceAgreeOnOneNewUuid) {
  constexpr int kCallers = 6;
  std::set<std::optional<Uuid>> earlier;
  for (int round = 0; round < 20; ++round) {
    const bool garbled = round % 2 == 1;
    (void)SecureEnclave::deleteFromKeychainWithGroup("group", "item");
    if (garbled) ASSERT_TRUE(store("no UUID", false));

    std::vector<std::optional<Uuid>> ids(kCallers);
    std::barrier start(kCallers);
    std::vector<std::jthread> callers;
    for (auto& id : ids) {
      callers.emplace_back([&] {
        start.arrive_and_wait();
        id = findOrCreate();
      });
    }
    callers.clear();

    const auto winner = SecureEnclave::getUUIDFromKeychainWithGroup("group", "item");
    ASSERT_TRUE(winner);
    EXPECT_THAT(ids, testing::Each(winner)) << "garbled: " << garbled;
    EXPECT_TRUE(earlier.insert(winner).second);
  }
}

TEST_F(SecureEnclaveTest, KeyIsMadeOnceAndNeverReplaced) {
  EXPECT_FALSE(enclave()->getPrivateKey("tag", false, false));
  const auto key = enclave()->getPrivateKey("tag", true, false);
  ASSERT_TRUE(key);
  const auto ciphertext = SecureEnclave::encryptData(bytes_of("share"), *key->publicKey());

  faults().clear();
  faults().fail({.call = Call::kFindKey, .times = 1});
  EXPECT_FALSE(enclave()->getPrivateKey("tag", true, false));
  EXPECT_EQ(faults().count(Call::kCreateKey), 0);
  EXPECT_THAT(device_.systemLog(), Contains(HasSubstr("Error retrieving private key tag: -36")));

  // As for the loser of a race, who saw no key a moment before the winner made one.
  faults().fail({.call = Call::kFindKey, .times = 1, .status = Status::kItemNotFound});
  const auto again = enclave()->getPrivateKey("tag", true, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(text_of(SecureEnclave::decryptData(ciphertext.value(), *again).value()), "share");

  SecureEnclave::deletePrivateKey("tag");
  EXPECT_FALSE(enclave()->getPrivateKey("tag", false, false));
}

TEST_F(SecureEnclaveTest, KeyOperationsReportWhatIsMissing) {
  EXPECT_FALSE(enclave()->getPrivateKey("", true, false));
  EXPECT_FALSE(enclave()->generateAndStorePrivateKey("", false));
  EXPECT_EQ(faults().count(), 0);

  const Bytes digest(32, 7);
  EXPECT_EQ(SecureEnclave::signMessage(digest, nullptr).error().code(), 102);
  const auto key = enclave()->getPrivateKey("tag", true, false);
  EXPECT_TRUE(SecureEnclave::signMessage(digest, key));
  faults().fail(Call::kSign);
  EXPECT_EQ(SecureEnclave::signMessage(digest, key).error().code(), 101);
}

TEST_F(SecureEnclaveTest, RetrievalFollowsWhatTheOwnerCanProve) {
  using enum BiometryState;
  const struct {
    OwnerCheck check;
    BiometryState state;
    std::string outcome;
    int prompts;
  } cases[] = {
      {OwnerCheck::kBiometrics, kAvailable, "secret", 1},
      {OwnerCheck::kPasscodeOnly, kPasscodeOnly, "secret", 1},
      {OwnerCheck::kBiometricsLockedOut, kLockedOut, "103", 0},
      {OwnerCheck::kNone, kUnavailable, "103", 0},
  };
  for (const auto& [check, state, outcome, prompts] : cases) {
    SCOPED_TRACE(std::to_underlying(state));
    device_.owner().setCheck(check);
    device_.restart();
    const int before = device_.owner().promptCount();
    EXPECT_EQ(enclave()->biometryState(true), state);
    EXPECT_EQ(enclave()->biometryState(false), kNotRequired);

    ASSERT_TRUE(write("secret"));
    EXPECT_EQ(retrieve(false), "104") << "written without protection";
    EXPECT_EQ(retrieve(), outcome);
    EXPECT_EQ(device_.owner().promptCount() - before, prompts);
  }
}

TEST_F(SecureEnclaveTest, WithoutBiometricsNothingIsAskedOrCached) {
  enclave()->setRequiresBiometrics(true);
  EXPECT_EQ(retrieve(false), "absent");
  ASSERT_TRUE(write("open", false));
  EXPECT_EQ(retrieve(false), "open");
  EXPECT_EQ(device_.owner().promptCount(), 0);
  EXPECT_FALSE(enclave()->isBiometricSessionValid());
  // With nothing cached there is nothing to check against the stamp.
  EXPECT_EQ(faults().count(Call::kKeychainChangeStamp), 0);
}

TEST_F(SecureEnclaveTest, RefusalFailsButAnInconclusiveEvaluationStillReads) {
  ASSERT_TRUE(write("secret"));
  device_.owner().refuse();
  EXPECT_EQ(retrieve(), "103");

  device_.owner().approve();
  faults().fail(Call::kEvaluateAccessControl, Status{-1020});
  EXPECT_EQ(retrieve(), "secret");
}

TEST_F(SecureEnclaveTest, CacheServesOneEntryForThirtySecondsOnOneDevice) {
  ASSERT_TRUE(write("secret"));
  ASSERT_EQ(retrieve(), "secret");
  device_.advance(30s - 1ms);
  EXPECT_EQ(retrieve(), "secret");
  EXPECT_EQ(entryReads(), 1);
  EXPECT_FALSE(enclave()->getCachedBiometricDataForKey(Uuid::random()));

  device_.advance(1ms);
  EXPECT_EQ(retrieve(), "secret");
  EXPECT_EQ(entryReads(), 2);
  EXPECT_EQ(device_.owner().promptCount(), 2);

  device_.restart();
  device_.owner().refuse();
  EXPECT_EQ(retrieve(), "103");
}

TEST_F(SecureEnclaveTest, CacheFollowsWritesAndDeletions) {
  for (const std::string text : {"first", "second"}) {
    ASSERT_TRUE(write(text));
    EXPECT_EQ(retrieve(), text);
  }
  ASSERT_TRUE(enclave()->deleteBioProtectedEntryWithKey(key_));
  EXPECT_EQ(retrieve(), "absent");
  EXPECT_TRUE(enclave()->deleteBioProtectedEntryWithKey(key_));
  enclave()->cacheBiometricData(to_secret(bytes_of("given")), key_);
  EXPECT_EQ(retrieve(), "given");
  EXPECT_EQ(device_.owner().promptCount(), 1);
}

TEST_F(SecureEnclaveTest, CacheFollowsWritesAndDeletionsOfAnotherProcess) {
  const auto other = platform::makeLinuxPlatform({.folder = device_.folder()}).keychain;
  const platform::ItemName entry{.account = key_.upper_text()};
  ASSERT_TRUE(write("first"));
  ASSERT_EQ(retrieve(), "first");
  ASSERT_EQ(other->update(entry, bytes_of("second"), {}), Status::kSuccess);
  EXPECT_EQ(retrieve(), "second");
  ASSERT_EQ(other->remove(entry), Status::kSuccess);
  EXPECT_EQ(retrieve(), "absent");

  // Without a stamp nothing can tell whether the entry is current, so it is read again.
  ASSERT_TRUE(write("third"));
  ASSERT_EQ(retrieve(), "third");
  const int reads = entryReads();
  faults().fail(Call::kKeychainChangeStamp);
  EXPECT_EQ(retrieve(), "third");
  EXPECT_EQ(entryReads(), reads + 1);
}

// Runs `afterRead` once, between a read and its return.
struct SlowKeychain : platform::Keychain {
  using Name = platform::ItemName;

  Status add(const Name& name, ByteView data, platform::Protection protection) override {
    return real->add(name, data, protection);
  }
  Status update(const Name& name, ByteView data, platform::Protection protection) override {
    return real->update(name, data, protection);
  }
  platform::Result<SecretBytes, Status> read(const Name& name,
                                             const platform::PresenceContext* context) override {
    auto data = real->read(name, context);
    if (afterRead) std::exchange(afterRead, nullptr)();
    return data;
  }
  Status remove(const Name& name) override { return real->remove(name); }
  platform::Result<std::vector<std::string>, Status> accounts(const std::string& group) override {
    return real->accounts(group);
  }
  platform::Result<std::uint64_t, Status> changeStamp() override { return real->changeStamp(); }

  std::shared_ptr<Keychain> real;
  std::function<void()> afterRead;
};

TEST_F(SecureEnclaveTest, ReadThatAWriteOvertookIsNotCached) {
  const auto keychain = std::make_shared<SlowKeychain>();
  device_.restart({.customize = [keychain](platform::Platform& platform) {
    keychain->real = std::exchange(platform.keychain, keychain);
  }});
  ASSERT_TRUE(write("old"));
  keychain->afterRead = [this] { EXPECT_TRUE(write("new")); };
  EXPECT_EQ(retrieve(), "old");
  EXPECT_EQ(retrieve(), "new");
}

TEST_F(SecureEnclaveTest, PasskeysOperationSkipsEvaluationsAfterTheFirst) {
  ASSERT_TRUE(write("secret"));
  const auto evaluationsOfARead = [&] {
    enclave()->clearBiometricCache();
    faults().clear();
    EXPECT_EQ(retrieve(), "secret");
    return faults().count(Call::kEvaluateAccessControl);
  };
  enclave()->beginPasskeysOperation();
  EXPECT_EQ(evaluationsOfARead(), 1);
  EXPECT_EQ(evaluationsOfARead(), 0);

  // A proof that has run out must not make the entry look absent.
  device_.advance(31s);
  EXPECT_EQ(evaluationsOfARead(), 1);

  enclave()->endPasskeysOperation();
  EXPECT_EQ(enclave()->biometricPromptCount(), 0);
  enclave()->beginPasskeysOperation();
  EXPECT_TRUE(enclave()->isPasskeysOperationActive());
  EXPECT_EQ(evaluationsOfARead(), 1);
}

TEST_F(SecureEnclaveTest, HasEntryAsksTheOwner) {
  ASSERT_TRUE(write("secret"));
  enclave()->setRequiresBiometrics(true);
  device_.owner().refuse();
  EXPECT_EQ(resultOf(device_, enclave()->hasEntryWithKey(key_)).error().code(), 104);
  device_.owner().approve();
  EXPECT_TRUE(resultOf(device_, enclave()->hasEntryWithKey(key_)).value());
  EXPECT_FALSE(resultOf(device_, enclave()->hasEntryWithKey(Uuid::random())).value());
}

}  // namespace
}  // namespace qmt
