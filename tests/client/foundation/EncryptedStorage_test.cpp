/*
 * Tests how one user's share, state, credential and identity are sealed into a single keychain
 * entry, with markers beside it in the user defaults. Most cases save a numbered version through
 * `save`, disturb the device, the key or the configuration, and compare the one-line `summary` of
 * a new load with what should be left. Faults injected into the simulated device show what
 * survives a failed call, and its call counts show which fields were sealed again. One case
 * searches the process's own memory for copies of a replaced share, and the last one feeds the
 * archive parser malformed input.
 */
#include "client/foundation/EncryptedStorage.h"

#include <fstream>
#include <map>
#include <set>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/mman.h>
#include <unistd.h>

#include <qmt/QMTConfig.h>

#include "base/bytes.h"
#include "base/msgpack_reader.h"
#include "base/random.h"
#include "client/foundation/EncryptedArchive.h"
#include "tests/support/client/CapturedLog.h"
#include "tests/support/client/resultOf.h"
#include "tests/support/client/storedFields.h"

namespace qmt {
namespace {

using test::Call;
using testing::HasSubstr;
using testing::Not;

// The dash keeps an absent value apart from an empty one, which prints as nothing.
std::string textOr(const std::optional<SecretBytes>& bytes) {
  return bytes ? std::string(text_of(*bytes)) : "-";
}

// The fields on one line, or the error's code.
std::string summary(const EncryptedStorage::Loaded& store) {
  // A loaded store always prints with three spaces between its fields, so a bare code such as 104
  // cannot be mistaken for one.
  if (!store) return std::to_string(store.error().code());
  return fmt::format(
      "{} {} {} {}", textOr(store->currentKeyset), textOr(store->webauthnState),
      store->webauthnCredentials ? store->webauthnCredentials->value("id", "?") : "-",
      store->identityId.value_or("-"));
}

// Versions 1 and 2 give values of equal length that differ in their last character alone, so a
// comparison by length would not tell them apart.
void fill(EncryptedStorage& store, int version) {
  store.currentKeyset = to_secret(bytes_of(fmt::format("share{}", version)));
  store.webauthnState = to_secret(bytes_of(fmt::format("state{}", version)));
  store.webauthnCredentials = Json{{"id", fmt::format("credential{}", version)}};
  store.identityId = fmt::format("identity{}", version);
}

// Memory of the test's own, outside the heap, which a search of this process's memory skips.
class Scratch {
 public:
  explicit Scratch(std::size_t size)
      : data_(static_cast<std::uint8_t*>(
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))),
        size_(size) {
    // `mmap` reports failure with `MAP_FAILED`, not null. The destructor does not run after a
    // throw here, so it never unmaps an address that was not mapped.
    if (data_ == MAP_FAILED) throw std::runtime_error("no scratch memory");
  }
  // A copy would unmap the same range a second time.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { munmap(data_, size_); }

  std::span<std::uint8_t> bytes() { return {data_, size_}; }

  // How often `needle`, which lies in the scratch memory, lies anywhere else in the process's
  // writable memory. The kernel copies each region, so that no sanitizer takes the reads for
  // faults. The kernel may have merged the scratch mapping with a neighbour, so the scratch range
  // is cut out of whichever region holds it.
  int copiesElsewhere(ByteView needle) {
    const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    std::ifstream maps("/proc/self/maps");
    // The needle has to lie at the very front of the scratch memory. The rest serves as the read
    // buffer, so reading overwrites neither the needle nor any memory that is searched.
    const auto chunk = bytes().subspan(needle.size());
    const auto mine = reinterpret_cast<std::uintptr_t>(data_);
    int copies = 0;
    const auto search = [&](std::uintptr_t start, std::uintptr_t end) {
      // Chunks overlap by the needle's size less one, so that no copy falls between two.
      for (std::uintptr_t at = start; at + needle.size() <= end;) {
        const std::size_t wanted = std::min<std::uintptr_t>(chunk.size(), end - at);
        const ssize_t got = pread(memory, chunk.data(), wanted, static_cast<off_t>(at));
        // Ends the search of this region on an error, where `got` is -1, or on a read too short to
        // hold the needle. It also keeps the step below at one byte or more, so the loop ends.
        if (got < static_cast<ssize_t>(needle.size())) break;
        const auto read = chunk.first(static_cast<std::size_t>(got));
        for (auto found = read.begin();
             (found = std::search(found, read.end(), needle.begin(), needle.end())) != read.end();
             ++found) {
          ++copies;
        }
        // With a needle of 48 bytes and a full chunk of 1048528, the next read starts 1048481
        // further on. The last 47 bytes are read again, which is one too few to count the same
        // copy twice.
        at += static_cast<std::size_t>(got) - needle.size() + 1;
      }
    };
    for (std::string line; std::getline(maps, line);) {
      std::uintptr_t start = 0;
      std::uintptr_t end = 0;
      char readable = '-';
      char writable = '-';
      // Regions that are not both readable and writable are passed over, as is a line that does
      // not parse.
      if (std::sscanf(line.c_str(), "%lx-%lx %c%c", &start, &end, &readable, &writable) != 4 ||
          readable != 'r' || writable != 'w') {
        continue;
      }
      // Searches what lies below the scratch range, then what lies above it. For a region 0x1000
      // to 0x9000 with scratch at 0x3000 to 0x5000, that is 0x1000 to 0x3000 and 0x5000 to 0x9000.
      // For a region that does not touch the scratch range, one of the two is empty and the other
      // is the whole region.
      search(start, std::min(end, std::max(start, mine)));
      search(std::max(start, std::min(end, mine + size_)), end);
    }
    close(memory);
    return copies;
  }

 private:
  std::uint8_t* data_;
  std::size_t size_;
};

constexpr std::string_view kEmpty = "- - - -";
constexpr std::string_view kFirst = "share1 state1 credential1 identity1";
constexpr std::string_view kSecond = "share2 state2 credential2 identity2";

class EncryptedStorageTest : public testing::Test {
 protected:
  // Takes a new snapshot each time, so a change to `config_` counts from the next load on.
  EncryptedStorage::Loaded load() {
    return resultOf(device_, EncryptedStorage::retrieve(id_, installation_, *config_->snapshot()));
  }
  // Loads before it fills, as a client would, so a store that cannot be loaded cannot be
  // overwritten this way either.
  Result<> save(int version) {
    EncryptedStorage store = QMT_TRY(load());
    fill(store, version);
    return store.synchronize();
  }
  EncryptedStorage::LoadedCredentials loadCredentials(bool requiresBiometrics) {
    return resultOf(device_,
                    EncryptedStorage::retrieveWebAuthnCredentials(id_, requiresBiometrics));
  }

  static std::shared_ptr<SecureEnclave> enclave() { return SecureEnclave::sharedInstance(); }
  SecureEnclave::Entry rawEntry() { return enclave()->loadBioProtectedWithKey(id_); }
  std::string keyTag() const { return id_.upper_text() + ".privateKey"; }
  // Null if there is no key. A key that cannot be read is a third case, for which a test has to
  // ask `findPrivateKey` itself.
  SecureEnclave::PrivateKey key() { return enclave()->findPrivateKey(keyTag()).value(); }
  test::Faults& faults() { return device_.faults(); }
  // Counts from the last `faults().clear()`, so a test clears just before the write it measures.
  int seals() { return device_.faults().count(Call::kEncrypt); }
  // The ciphertexts of the entry's fields, by name.
  std::map<std::string, std::string> ciphertexts() {
    std::map<std::string, std::string> found;
    const SecretBytes raw = rawEntry().value().value();
    msgpack::Reader reader(raw);
    // The entry is one map: its header gives the number of pairs, and each pair is a name followed
    // by a ciphertext.
    const std::uint64_t count = reader.next().value().number;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::string name(text_of(reader.next().value().bytes));
      // Names carry the store's id in front, as in `<id>.keyset`. An id has no dot, so cutting
      // after the first one leaves `keyset`.
      found[name.substr(name.find('.') + 1)] = to_hex(reader.next().value().bytes);
    }
    return found;
  }

  test::TestDevice device_;
  test::CapturedLog log_;
  const std::shared_ptr<QMTConfig> config_ = QMTConfig::create();
  const Uuid id_ = Uuid::random();
  const Uuid installation_ = Uuid::random();
};

TEST_F(EncryptedStorageTest, FirstLoadIsEmptyAndMakesOnlyTheKey) {
  const auto store = load();
  EXPECT_EQ(summary(store), kEmpty);
  EXPECT_EQ(store->installationId, installation_);
  EXPECT_TRUE(key());
  EXPECT_EQ(rawEntry().value(), std::nullopt);
  // A key alone does not count as a registration; that takes a stored share.
  EXPECT_FALSE(EncryptedStorage::hasCryptographicKey(id_));
}

// The missing id has to be noticed before anything else happens: no key is made and the owner is
// not asked.
TEST_F(EncryptedStorageTest, LoadWithoutAnInstallationIdFailsWithoutAPrompt) {
  config_->setRequiresBiometrics(true);
  EXPECT_EQ(summary(resultOf(device_, EncryptedStorage::retrieve(id_, {}, *config_->snapshot()))),
            "104");
  EXPECT_FALSE(key());
  EXPECT_EQ(device_.owner().promptCount(), 0);
}

TEST_F(EncryptedStorageTest, StoreIsEncryptedAndFoundByANewProcess) {
  ASSERT_TRUE(save(1));
  device_.restart();
  EXPECT_EQ(summary(load()), kFirst);
  EXPECT_TRUE(platform::UserDefaults().flag(id_.upper_text() + ".hasKeyset"));
  // The identity is also kept in the defaults as plain text, so the search for plaintext below
  // speaks for the keychain entry alone.
  EXPECT_EQ(platform::UserDefaults().text(id_.upper_text() + ".identityId"), "identity1");

  const std::string raw = textOr(rawEntry().value());
  EXPECT_THAT(raw, HasSubstr(id_.upper_text() + ".keyset"));
  for (const auto* plaintext : {"share1", "state1", "credential1", "identity1"}) {
    EXPECT_THAT(raw, Not(HasSubstr(plaintext)));
  }
  EXPECT_FALSE(log_.contains("share1"));

  // A configured identity takes precedence over the stored one, and an empty one counts as not
  // configured.
  config_->setIdentityId("configured");
  EXPECT_EQ(load()->identityId, "configured");
  config_->setIdentityId("");
  EXPECT_EQ(load()->identityId, "identity1");
}

// A field that a write keeps must still open to what the store holds: a share that changed in a
// single byte, a field that the configuration supplies, and a key made anew all seal afresh.
TEST_F(EncryptedStorageTest, AWriteSealsAfreshExactlyTheFieldsThatChanged) {
  // `sealed` names the fields that must get a new ciphertext, and `left` is the summary of the
  // store afterwards. In the row "share", one encryption is due, the ciphertext of `keyset` alone
  // changes, and the load gives share2 beside the old state, credential and identity.
  const struct {
    std::string_view name;
    std::function<void(EncryptedStorage&)> change;
    std::string_view configuredIdentity;
    std::set<std::string> sealed;
    std::string_view left;
  } cases[] = {
      {"nothing", [](auto&) {}, "", {}, kFirst},
      {"share",
       [](auto& s) { s.currentKeyset = to_secret(bytes_of("share2")); },
       "",
       {"keyset"},
       "share2 state1 credential1 identity1"},
      {"share and state",
       [](auto& s) {
         // Differs from share1 in the fifth character only, where the row above differs in the
         // last, so looking at one end of the share would not do.
         s.currentKeyset = to_secret(bytes_of("shard1"));
         s.webauthnState = to_secret(bytes_of("state2"));
       },
       "",
       {"keyset", "webauthnState"},
       "shard1 state2 credential1 identity1"},
      {"credential",
       [](auto& s) { s.webauthnCredentials = Json{{"id", "credential2"}}; },
       "",
       {"webauthnCredentials"},
       "share1 state1 credential2 identity1"},
      {"identity",
       [](auto& s) { s.identityId = "identity2"; },
       "",
       {"identityId"},
       "share1 state1 credential1 identity2"},
      {"configured identity, the same", [](auto&) {}, "identity1", {}, kFirst},
      {"configured identity, another",
       [](auto&) {},
       "identity2",
       {"identityId"},
       "share1 state1 credential1 identity2"},
      {"key made anew",
       [&](auto&) {
         // The key is replaced between load and write. No field has changed, yet the kept
         // ciphertexts would not open under the new key, so all four are due.
         ASSERT_EQ(SecureEnclave::deletePrivateKey(keyTag()), platform::Status::kSuccess);
         ASSERT_TRUE(enclave()->getPrivateKey(keyTag(), true, false));
       },
       "",
       {"keyset", "webauthnState", "webauthnCredentials", "identityId"},
       kFirst},
  };
  for (const auto& [name, change, configuredIdentity, sealed, left] : cases) {
    SCOPED_TRACE(name);
    // An identity left over from the row before would be saved in place of nothing but itself:
    // every row has to start from the same first version.
    config_->setIdentityId("");
    ASSERT_TRUE(save(1));
    const auto before = ciphertexts();
    config_->setIdentityId(std::string(configuredIdentity));
    auto store = load().value();
    change(store);

    faults().clear();
    ASSERT_TRUE(store.synchronize());
    // The count catches a field sealed without need, and the comparison below tells which fields
    // they were.
    EXPECT_EQ(seals(), sealed.size());
    const auto after = ciphertexts();
    ASSERT_EQ(after.size(), 4U);
    for (const auto& [field, ciphertext] : after) {
      EXPECT_EQ(ciphertext != before.at(field), sealed.contains(field)) << field;
    }

    device_.restart();
    // Otherwise the load would show the configured identity and hide what was really stored.
    config_->setIdentityId("");
    EXPECT_EQ(summary(load()), left);
  }
}

// What a store keeps to tell an unchanged field must not keep a share alive past the write that
// replaced it. Only the scratch memory holds the share for the test.
TEST_F(EncryptedStorageTest, AReplacedShareLeavesNoCopyBehind) {
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers reserve more memory than a search can read";
#endif
  // The first 48 bytes hold the share, and the rest is room to read the process's memory into.
  Scratch scratch(1 << 20);
  const auto share = scratch.bytes().first(48);
  fill_random(share);
  {
    // The scope ends the life of the store that wrote the share, so that its own copy is gone
    // before the first search.
    EncryptedStorage store = load().value();
    fill(store, 1);
    store.currentKeyset = SecretBytes(share.begin(), share.end());
    ASSERT_TRUE(store.synchronize());
  }
  ASSERT_EQ(scratch.copiesElsewhere(share), 0) << "the search would find only what it is shown";

  EncryptedStorage store = load().value();
  ASSERT_TRUE(std::ranges::equal(store.currentKeyset.value(), share));
  // The one copy is the field of the loaded store, so whatever else that store keeps for
  // comparison is not the share itself. Finding it also proves that the search works, without
  // which the zero at the end would mean little.
  EXPECT_EQ(scratch.copiesElsewhere(share), 1);
  store.currentKeyset = to_secret(bytes_of("share2"));
  faults().clear();
  ASSERT_TRUE(store.synchronize());
  EXPECT_EQ(seals(), 1) << "the other fields keep their ciphertexts";
  EXPECT_EQ(scratch.copiesElsewhere(share), 0);
}

TEST_F(EncryptedStorageTest, DefaultsFollowTheShareAndKeepTheLastIdentity) {
  ASSERT_TRUE(save(1));
  auto store = load().value();
  store.currentKeyset.reset();
  // Empty is not the same as absent. The store keeps the empty identity, which is why the summary
  // ends in a space, while the defaults hold on to the last identity that had a text.
  store.identityId = "";
  ASSERT_TRUE(store.synchronize());
  EXPECT_EQ(summary(load()), "- state1 credential1 ");
  EXPECT_FALSE(EncryptedStorage::hasCryptographicKey(id_));
  EXPECT_EQ(EncryptedStorage::lastIdentityId(id_), "identity1");
}

TEST_F(EncryptedStorageTest, AnyFailedCallLeavesTheOldStoreOrTheNewOneAndSaysWhich) {
  for (const bool requiresBiometrics : {false, true}) {
    config_->setRequiresBiometrics(requiresBiometrics);
    int failures = 0;
    // Fails the first device call of a load and write, then the second, and so on, until `n`
    // exceeds the number of calls made and no fault is injected.
    for (int n = 1;; ++n) {
      SCOPED_TRACE(fmt::format("call {}, biometrics {}", n, requiresBiometrics));
      ASSERT_TRUE(save(1));
      // The setup above makes calls too. Clearing restarts the count, so that `n` is counted from
      // the load.
      faults().clear();
      faults().failNth(n);
      // Changes the share alone, so that a field which the load missed would be lost.
      auto store = load();
      if (store) store->currentKeyset = to_secret(bytes_of("share2"));
      const bool saved = store && store->synchronize();
      // Has to be read before the faults are cleared.
      const bool reached = faults().injected() > 0;
      faults().clear();
      if (!reached) break;
      failures += saved ? 0 : 1;
      // A failed call need not fail the write, but the answer must be true: success means the new
      // share, failure the whole old store.
      EXPECT_EQ(summary(load()), saved ? "share2 state1 credential1 identity1" : kFirst);
    }
    // Guards against a loop that ends early because the faults were not reached.
    EXPECT_GE(failures, 10);
  }
}

// One fault strikes before there is an entry to store and one while it is added. In both cases a
// marker left in the defaults would claim a share that does not exist.
TEST_F(EncryptedStorageTest, FailedFirstWriteLeavesNoDefaults) {
  for (const Call call : {Call::kEncrypt, Call::kKeychainAdd}) {
    faults().fail({.call = call, .times = 1});
    EXPECT_FALSE(save(1));
    EXPECT_FALSE(EncryptedStorage::hasCryptographicKey(id_));
    EXPECT_FALSE(EncryptedStorage::lastIdentityId(id_));
  }
}

TEST_F(EncryptedStorageTest, CredentialThatJsonCannotHoldFailsTheWrite) {
  ASSERT_TRUE(save(1));
  auto store = load().value();
  fill(store, 2);
  // The byte is not valid UTF-8, so the credential cannot be written out as JSON. The new share
  // and state are fine, but they must not be stored without it.
  store.webauthnCredentials = Json{{"id", "\xff"}};
  EXPECT_FALSE(store.synchronize());
  for (const Json& refused : {*store.webauthnCredentials, Json()}) {
    const QMTError error = EncryptedStorage::storeWebAuthnCredentials(refused, id_, false).error();
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.traceId(), "");
  }
  EXPECT_EQ(summary(load()), kFirst);
}

// Whatever the load finds damaged, it reports, and no write replaces it: the user would not know
// that the share was lost, and the service would refuse an empty one.
TEST_F(EncryptedStorageTest, ADamagedFieldFailsTheLoadUntilTheStoreIsCleared) {
  // Returns the damage instead of doing it, so that the loop can save a whole store first.
  const auto flip = [&](std::string_view field) {
    return [=, this] { test::damageField(id_, field); };
  };
  const auto replace = [&](std::string_view field, std::string_view plaintext) {
    return [=, this] { test::replaceField(id_, field, bytes_of(plaintext)); };
  };
  const struct {
    std::string_view name;
    std::function<void()> damage;
    std::string_view configuredIdentity = "";
    bool credentialToo = false;  // the credential alone, read from the same entry, fails too
  } cases[] = {
      {"share", flip("keyset")},
      {"state", flip("webauthnState")},
      {"credential", flip("webauthnCredentials"), "", true},
      {"identity", flip("identityId")},
      {"identity that the configuration supplies", flip("identityId"), "identity1"},
      {"identity that is no text", replace("identityId", "\xc3\x28")},
      {"credential that is no JSON", replace("webauthnCredentials", "{"), "", true},
      {"credential that is no object", replace("webauthnCredentials", "[]"), "", true},
      {"archive",
       [&] {
         // One byte short, the archive cannot be read at all, so even the credential alone is out
         // of reach.
         SecretBytes bytes = rawEntry().value().value();
         bytes.pop_back();
         ASSERT_TRUE(enclave()->createBioProtectedEntryWithKey(id_, bytes, false));
       },
       "", true},
  };
  for (const auto& [name, damage, configuredIdentity, credentialToo] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(save(1));
    damage();
    // Taken after the damage: the failed load must neither repair nor rewrite the entry.
    const auto before = rawEntry();
    config_->setIdentityId(std::string(configuredIdentity));
    const auto store = load();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().code(), 104);
    EXPECT_THAT(store.error().message(), HasSubstr("The stored credential is damaged: un-enroll "
                                                   "the user on this device and enroll again"));
    EXPECT_EQ(rawEntry(), before);
    const auto credential = loadCredentials(false);
    // Reading the credential alone opens just that field, so a damaged share, state or identity
    // does not disturb it.
    EXPECT_EQ(credential ? 0 : credential.error().code(), credentialToo ? 104 : 0);
    config_->setIdentityId("");

    ASSERT_TRUE(EncryptedStorage::clearStorage(id_));
    EXPECT_TRUE(save(2));
    EXPECT_EQ(summary(load()), kSecond);
  }
}

// A new key would open nothing, and every field would read as absent: the user would only learn
// at the service that the share is lost.
TEST_F(EncryptedStorageTest, AnEntryWhoseKeyIsGoneOrDamagedFailsAndGetsNoNewKey) {
  const std::function<void()> losses[] = {
      [&] { ASSERT_EQ(SecureEnclave::deletePrivateKey(keyTag()), platform::Status::kSuccess); },
      [&] { device_.damageStored(*key()->publicKey()->x963()); },
  };
  for (const auto& lose : losses) {
    ASSERT_TRUE(save(1));
    ASSERT_TRUE(EncryptedStorage::storeWebAuthnCredentials({{"id", "abc"}}, id_, false));
    lose();
    const auto before = rawEntry();
    // Missing and unreadable are kept apart, because a load must neither replace a deleted key nor
    // tidy away a damaged one.
    const auto keyState = [&] {
      const auto found = enclave()->findPrivateKey(keyTag());
      return found ? (*found ? "found" : "missing") : "unreadable";
    };
    const std::string keyBefore = keyState();

    const auto store = load();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().code(), 104);
    EXPECT_THAT(store.error().message(), HasSubstr("enroll again"));
    EXPECT_EQ(loadCredentials(false).error().code(), 104);
    EXPECT_EQ(rawEntry(), before);
    EXPECT_EQ(keyState(), keyBefore) << "a load replaced the key";

    ASSERT_TRUE(EncryptedStorage::clearStorage(id_));
    // Once the entry is cleared there is nothing left to lose, and a load may make a new key.
    EXPECT_EQ(summary(load()), kEmpty);
    EXPECT_TRUE(save(2));
  }
}

TEST_F(EncryptedStorageTest, ProtectionFollowsTheConfigurationThatLoadedTheStore) {
  config_->setRequiresBiometrics(true);
  ASSERT_TRUE(save(1));
  device_.restart();
  auto store = load();
  ASSERT_EQ(summary(store), kFirst);

  // Both switches go off between load and write. The store still has to be written with the
  // protection it was loaded under.
  config_->setRequiresBiometrics(false);
  enclave()->setRequiresBiometrics(false);
  fill(*store, 2);
  ASSERT_TRUE(store->synchronize());

  device_.restart();
  device_.owner().refuse();
  // Without biometrics the protected entry is a storage error, 104. With them, the owner's refusal
  // gives 103, and approval opens the second version.
  EXPECT_EQ(summary(load()), "104");
  EXPECT_FALSE(SecureEnclave::signMessage(Bytes(32), key())) << "the key is unprotected";
  config_->setRequiresBiometrics(true);
  EXPECT_EQ(summary(load()), "103");
  device_.owner().approve();
  EXPECT_EQ(summary(load()), kSecond);
}

TEST_F(EncryptedStorageTest, ClearingRemovesEverythingOrFailsAndRemovesNothing) {
  ASSERT_TRUE(save(1));
  // The removal of the entry is what fails. Key and markers must still be there afterwards, or the
  // entry that remains could not be opened or found.
  faults().fail({.call = Call::kKeychainRemove, .times = 1});
  EXPECT_EQ(EncryptedStorage::clearStorage(id_).error().code(), 104);
  EXPECT_EQ(summary(load()), kFirst);
  EXPECT_TRUE(EncryptedStorage::hasCryptographicKey(id_));

  EXPECT_TRUE(EncryptedStorage::clearStorage(id_));
  EXPECT_FALSE(key());
  EXPECT_EQ(rawEntry().value(), std::nullopt);
  EXPECT_FALSE(EncryptedStorage::hasCryptographicKey(id_));
  EXPECT_FALSE(EncryptedStorage::lastIdentityId(id_));
  // Clearing a store that is already gone succeeds, so a caller may repeat it.
  EXPECT_TRUE(EncryptedStorage::clearStorage(id_));
}

// After the entry is gone, a key or defaults left behind must still be reported, so that the caller
// tries again and nothing lists the user as registered.
TEST_F(EncryptedStorageTest, AClearingThatFailsAfterTheEntryIsReportedAndCanBeRepeated) {
  const test::Fault cases[] = {
      {.call = Call::kRemoveKey, .subject = ".privateKey"},
      {.call = Call::kDefaultsWrite, .subject = ".hasKeyset"},
      {.call = Call::kDefaultsRemove, .subject = ".identityId"},
  };
  for (test::Fault fault : cases) {
    SCOPED_TRACE(fault.subject);
    ASSERT_TRUE(save(1));
    fault.times = 1;
    faults().fail(fault);
    const auto cleared = EncryptedStorage::clearStorage(id_);
    // Shows that the clearing really reached the call that was meant to fail.
    EXPECT_EQ(faults().injected(), 1);
    EXPECT_EQ(cleared ? 0 : cleared.error().code(), 104) << "the failure is reported";
    faults().clear();

    EXPECT_TRUE(EncryptedStorage::clearStorage(id_));
    EXPECT_EQ(enclave()->findPrivateKey(keyTag()).value(), nullptr);
    EXPECT_FALSE(EncryptedStorage::hasCryptographicKey(id_));
    EXPECT_FALSE(EncryptedStorage::lastIdentityId(id_));
  }
}

TEST_F(EncryptedStorageTest, CredentialAloneIsProtectedFoundAndCleared) {
  const Json credential = {{"id", "abc"}, {"response", {{"userHandle", {1, 2}}}}};
  ASSERT_TRUE(EncryptedStorage::storeWebAuthnCredentials(credential, id_, true));
  device_.restart();
  // The credential was stored under protection, so a read without biometrics fails instead of
  // finding nothing.
  EXPECT_EQ(loadCredentials(false).error().code(), 104);
  EXPECT_EQ(loadCredentials(true).value().value(), credential);

  std::ignore = SecureEnclave::deletePrivateKey(keyTag());
  EXPECT_EQ(loadCredentials(false).error().code(), 104);
  EXPECT_FALSE(key()) << "a read without biometrics made a key";

  // Works although the key is gone. The entry held nothing but the credential, so it disappears as
  // a whole.
  ASSERT_TRUE(EncryptedStorage::clearWebAuthnCredentials(id_));
  EXPECT_EQ(rawEntry().value(), std::nullopt);
}

TEST(EncryptedArchiveTest, AcceptsOnlyAWholeMapOfDistinctTextsToBinaries) {
  const auto parse = [](std::string_view hex) {
    return EncryptedArchive::parse(Uuid(), from_hex(hex).value());
  };
  // Writing a parsed archive gives back the same bytes, so neither the order of the fields nor an
  // empty ciphertext is lost.
  EXPECT_EQ(to_hex(parse("82a161c40101a162c400").value().serialize()), "82a161c40101a162c400");
  for (const std::string_view refused : {
           "",
           "90",                    // an array
           "8101c400",              // a number for a name
           "81a161a162",            // a text for a ciphertext
           "81a161c6ffffffff00",    // a length beyond the end
           "dfffffffffa161c400",    // a count beyond the end
           "82a161c40101a161c400",  // a name twice
           "8000",                  // a byte too many
       }) {
    EXPECT_FALSE(parse(refused)) << refused;
  }
}

}  // namespace
}  // namespace qmt
