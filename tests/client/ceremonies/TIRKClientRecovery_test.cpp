// What a user can do when the device's storage fails them: the truth, and a way out.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/bytes.h"
#include "client/ceremonies/EnrollmentService.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/EnrollmentMapper.h"
#include "client/foundation/SecureEnclave.h"
#include "client/platform/linux/DeviceFolder.h"
#include "tests/client/ceremonies/TIRKTest.h"
#include "tests/support/client/storedFields.h"

namespace qmt::test {
namespace {

namespace fs = std::filesystem;
using testing::IsEmpty;
constexpr auto kOk = platform::Status::kSuccess;

class TIRKRecovery : public TIRKTest {
 protected:
  fs::path file() const { return device.folder() / "device.db"; }
  std::string contents() const {
    std::ifstream input(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(input), {}};
  }
  void replaceFile(const std::string& bytes) {
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    restart();
  }

  // The enclave's keys and the keychain's items, whoever they belong to.
  static std::vector<std::string> stored() {
    auto names = *platform::enclave()->tags();
    const auto accounts = *platform::keychain()->accounts("");
    names.insert(names.end(), accounts.begin(), accounts.end());
    return names;
  }

  testing::AssertionResult leavesAndEnrolsAgain(const std::string& userId) {
    if (const StatusAnswer left = unenroll(userId); left.error) {
      return testing::AssertionFailure() << "un-enrolment: " << left.error->message();
    }
    if (const Answer enrolled = enroll(userId); enrolled.error) {
      return testing::AssertionFailure() << "enrolment: " << enrolled.error->message();
    }
    return signsIn(userId);
  }
};

auto FailsWith(int code) {
  return testing::Field(&Answer::error,
                        testing::Optional(testing::Property(&QMTError::code, code)));
}

// An unreadable marker must not send the host to enrol afresh a user whose share is only out of
// reach for now.
TEST_F(TIRKRecovery, UnreadableMarkersAreAStorageErrorAndNeverNotEnrolled) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const struct {
    const char* name;
    std::function<void(const std::string&)> damage;
    bool recordReadable;  // then the synchronous check answers from the enrolment record
  } cases[] = {
      {"failed read",
       [&](auto&) {
         device.faults().fail({.call = Call::kDefaultsRead, .subject = "credential_alice"});
       },
       true},
      {"garbled file", [&](auto& intact) { replaceFile(std::string(intact.size(), 'x')); }, false},
  };
  for (const auto& [name, damage, recordReadable] : cases) {
    SCOPED_TRACE(name);
    const std::string intact = contents();
    damage(intact);
    for (const char* keyword : {"prevented", "preferred", "required"}) {
      EXPECT_THAT(authenticate("alice", keyword), FailsWith(104)) << keyword;
    }
    EXPECT_THAT(enroll("alice"), FailsWith(104));
    EXPECT_THAT(enroll("alice", "re-enroll"), FailsWith(104));
    EXPECT_THAT(call(&TIRKClient::addPasskeyToExistingIdentity, "alice", "required"),
                FailsWith(104));
    EXPECT_THAT(
        answerOf([&](auto done) { client->ensurePasskeyIfPreferred("alice", "preferred", done); }),
        FailsWith(104));
    EXPECT_THAT(call(&TIRKClient::addMpcToPasskeyUser, "alice"), FailsWith(104));
    EXPECT_THAT(call(&TIRKClient::checkEnrollment, "alice"), FailsWith(104));
    for (const bool remote : {false, true}) {
      EXPECT_THAT(answerOf([&](auto done) { client->checkAllEnrollments("alice", remote, done); }),
                  FailsWith(104))
          << remote;
    }
    const Json checked = client->checkAllEnrollments("alice");
    if (recordReadable) {
      EXPECT_EQ(checked.value("is_enrolled", false), true) << checked;
    } else {
      EXPECT_THAT(checked.value("error", ""),
                  testing::HasSubstr("could not read whether the user is enrolled"));
    }
    EXPECT_THAT(unenroll("alice").error,
                testing::Optional(testing::Property(&QMTError::code, 104)));

    device.faults().clear();
    replaceFile(intact);
    EXPECT_TRUE(signsIn("alice"));
  }
}

// Nothing opens such a file again, so every error names the reset, which sets the file aside for
// whoever may still recover it, and the device starts afresh.
TEST_F(TIRKRecovery, AFileThatIsNoDatabaseNamesTheResetWhichMovesItAside) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const std::string intact = contents();
  const std::pair<const char*, std::string> damages[] = {
      {"no database", "these are not the bytes of a database"},
      {"damaged after its header", intact.substr(0, 100) + std::string(intact.size() - 100, 'x')},
      {"cut short", intact.substr(0, intact.size() / 3)},
  };
  int resets = 0;
  for (const auto& [name, damaged] : damages) {
    SCOPED_TRACE(name);
    replaceFile(damaged);

    for (const Answer& refused : {authenticate("alice"), enroll("alice")}) {
      ASSERT_THAT(refused, FailsWith(104));
      EXPECT_THAT(refused.error->message(), testing::HasSubstr(file().native()));
      EXPECT_THAT(refused.error->message(), testing::HasSubstr("resetEnclave()"));
    }
    EXPECT_THAT(unenroll("alice").error.value().message(), testing::HasSubstr("resetEnclave()"));
    log.clear();
    EXPECT_THAT(client->listRegisteredUsers(), IsEmpty());
    EXPECT_THAT(log.messages(LogLevel::kError),
                testing::Contains(testing::HasSubstr("The registered users could not be read")));

    ASSERT_EQ(client->resetEnclave(), std::nullopt);
    fs::path aside = fs::path(file()) += ".unreadable";
    if (++resets > 1) aside += "-" + std::to_string(resets);
    std::ifstream kept(aside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged);
    restart();
    EXPECT_TRUE(leavesAndEnrolsAgain("alice"));
  }
}

// The reason used to reach standard error alone, behind an error that said only -36.
TEST_F(TIRKRecovery, AnUnusableDeviceFolderSaysWhyInTheError) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const fs::path folder = device.folder();
  const fs::path saved = fs::path(folder) += ".saved";
  const struct {
    const char* reason;
    std::function<void()> spoil, mend;
  } cases[] = {
      {"Not a directory",
       [&] {
         fs::rename(folder, saved);
         std::ofstream(folder) << "a file where the folder was";
       },
       [&] {
         fs::remove(folder);
         fs::rename(saved, folder);
       }},
      {"is not this user's own", [&] { ASSERT_EQ(chown(folder.c_str(), 4321, -1), 0); },
       [&] { ASSERT_EQ(chown(folder.c_str(), getuid(), -1), 0); }},
      {"unable to open database file",
       [&] {
         fs::rename(file(), saved);
         fs::create_directory(file());
       },
       [&] {
         fs::remove(file());
         fs::rename(saved, file());
       }},
      {"locks",
       [&] {
         fs::remove_all(folder / "locks");
         std::ofstream(folder / "locks") << "a file where the locks were";
       },
       [&] { fs::remove(folder / "locks"); }},
  };
  for (const auto& [reason, spoil, mend] : cases) {
    SCOPED_TRACE(reason);
    if (std::string_view(reason) == "is not this user's own" && geteuid() != 0) continue;
    spoil();
    restart();
    const Answer refused = authenticate("alice");
    ASSERT_THAT(refused, FailsWith(104));
    EXPECT_THAT(refused.error->message(), testing::HasSubstr(reason));
    EXPECT_THAT(refused.error->message(), testing::HasSubstr("OSStatus=-36 ("));
    mend();
    restart();
    EXPECT_TRUE(signsIn("alice"));
  }
}

// A damaged installation id is replaced, as one that holds no UUID is. Every identifier changes
// with it, so the user's share is out of reach; but the user can leave and enrol again.
TEST_F(TIRKRecovery, ADamagedInstallationIdLetsEveryUserLeaveAndEnrolAgain) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  ASSERT_THAT(enroll("bob"), Succeeds());
  const auto installation = client->installationId();
  const auto item = SecureEnclave::getUUIDFromKeychainWithGroup("", "installationID").value();
  device.damageStored(bytes_of(item.upper_text()));
  restart();

  ASSERT_TRUE(client->installationId());
  EXPECT_NE(client->installationId(), installation);
  EXPECT_FALSE(authenticate("alice").result);
  EXPECT_TRUE(leavesAndEnrolsAgain("alice"));
  EXPECT_EQ(client->resetEnclave(), std::nullopt);
  EXPECT_THAT(stored(), IsEmpty()) << "bob's old store is found and deleted too";
}

TEST_F(TIRKRecovery, ADamagedSigningKeyIsDeletedWithTheUser) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  device.damageStored(client->fido2Client()->publicKeyBytes().value());
  restart();
  EXPECT_FALSE(authenticate("alice").result);
  EXPECT_TRUE(leavesAndEnrolsAgain("alice"));
}

// Damage that no later try can mend must not read as a passing failure.
TEST_F(TIRKRecovery, ADamagedStoreSaysSoAndTheUserCanEnrolAgain) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const auto store = Uuid::parse(client->storageIdentifier()).value();
  const auto entry =
      platform::keychain()->read({.service = {}, .account = store.upper_text(), .group = {}}, {});
  ASSERT_TRUE(entry);
  device.damageStored(ByteView(*entry).subspan(entry->size() / 2, 32));
  restart();

  const Answer refused = authenticate("alice");
  ASSERT_THAT(refused, FailsWith(104));
  EXPECT_EQ(detailOf(*refused.error),
            "The stored credential is damaged: un-enroll the user on this device and enroll again");
  EXPECT_TRUE(leavesAndEnrolsAgain("alice"));
}

// Damage past the storage's checksum shows only when a field is opened. A field read as absent
// would reach the service as an empty share, or the host as a user without a credential.
TEST_F(TIRKRecovery, ADamagedFieldSaysSoOnEveryPathThatReadsItAndStoresNothing) {
  using Operation = std::function<Answer(const std::string&)>;
  const Operation signIn = [&](auto& userId) { return authenticate(userId); };
  const Operation signInPreferringPasskeys = [&](auto& userId) {
    return authenticate(userId, "preferred");
  };
  const Operation partialGet = [&](auto& userId) {
    return call(&TIRKClient::webauthnPartialGet, userId);
  };
  const Operation enrolAgain = [&](auto& userId) { return enroll(userId, "re-enroll"); };
  const Operation check = [&](auto& userId) { return call(&TIRKClient::checkEnrollment, userId); };
  const Operation retrieve = [&](auto&) {
    return answerOf([&](auto done) { client->fido2Client()->webauthnRetrieve(done); });
  };
  const auto store = [&] { return Uuid::parse(client->storageIdentifier()).value(); };
  const auto credentialAlone = [&] {
    const std::string consumerId = client->fido2Client()->config()->consumerId().value();
    return Uuid::parse(client->webauthnStorageIdentifierForConsumerId(consumerId)).value();
  };
  const auto flip = [](std::string_view field) {
    return [=](const Uuid& entry) { damageField(entry, field); };
  };
  const auto rename = [](std::string_view field) {
    return [=](const Uuid& entry) { renameField(entry, field); };
  };
  const auto replace = [](std::string_view field, std::string_view plaintext) {
    return [=](const Uuid& entry) { replaceField(entry, field, bytes_of(plaintext)); };
  };
  const std::vector<Operation> ofTheStore{signIn, signInPreferringPasskeys, partialGet, enrolAgain};
  const struct {
    std::string_view name;
    std::function<Uuid()> entryOf;
    std::function<void(const Uuid&)> damage;
    std::vector<Operation> failing;
  } cases[] = {
      {"share", store, flip("keyset"), ofTheStore},
      {"state", store, flip("webauthnState"), ofTheStore},
      {"credential", store, flip("webauthnCredentials"), ofTheStore},
      {"identity", store, flip("identityId"), ofTheStore},
      {"identity that is no text", store, replace("identityId", "\xff\xfe"), ofTheStore},
      {"credential that is no object", store, replace("webauthnCredentials", "[]"), ofTheStore},
      {"credential alone", credentialAlone, flip("webauthnCredentials"), {check, retrieve}},
      // The names are not sealed: a field under another name reads as one never stored.
      {"share's name", store, rename("keyset"), ofTheStore},
      {"state's name", store, rename("webauthnState"), ofTheStore},
      {"credential's name", store, rename("webauthnCredentials"), ofTheStore},
      {"name of the credential alone",
       credentialAlone,
       rename("webauthnCredentials"),
       {check, retrieve}},
  };
  int n = 0;
  for (const auto& [name, entryOf, damage, failing] : cases) {
    const std::string userId = fmt::format("user{}", ++n);
    SCOPED_TRACE(name);
    ASSERT_THAT(enroll(userId), Succeeds());
    const Uuid entry = entryOf();
    damage(entry);
    const auto stored = [&] {
      return SecureEnclave::sharedInstance()->loadBioProtectedWithKey(entry);
    };
    const auto before = stored();

    for (const auto& operation : failing) {
      const Answer refused = operation(userId);
      ASSERT_THAT(refused, FailsWith(104));
      EXPECT_EQ(
          detailOf(*refused.error),
          "The stored credential is damaged: un-enroll the user on this device and enroll again");
    }
    EXPECT_TRUE(leavesAndEnrolsAgain(userId));
  }
}

// The load takes a store without some field for one that never held it, as a new enrolment's is;
// but where the user's records say that the store holds the credential, every path that reads it
// must tell the way out, and not the core's complaint of a missing share or state, or success. The
// check and the retrieval read the credential's own entry, which is written with the store; where
// that entry lacks it, they answer with the store's own copy, as sign-in reads it.
TEST_F(TIRKRecovery, AStoreWithoutAFieldThatTheRecordsSayItHoldsIsDamage) {
  using Operation = std::function<Answer(const std::string&)>;
  using Operations = std::vector<std::pair<const char*, Operation>>;
  const Operations ofTheStore{
      {"sign-in", [&](auto& userId) { return authenticate(userId); }},
      {"sign-in preferring passkeys",
       [&](auto& userId) { return authenticate(userId, "preferred"); }},
      {"sign-in with the passkey", [&](auto& userId) { return authenticate(userId, "required"); }},
      {"partial get", [&](auto& userId) { return call(&TIRKClient::webauthnPartialGet, userId); }},
      {"enrolment again", [&](auto& userId) { return enroll(userId, "re-enroll"); }},
  };
  const Operations ofTheCredential{
      {"check", [&](auto& userId) { return call(&TIRKClient::checkEnrollment, userId); }},
      {"retrieval",
       [&](auto&) {
         return answerOf([&](auto done) { client->fido2Client()->webauthnRetrieve(done); });
       }},
  };
  Operations ofBoth = ofTheStore;
  ofBoth.insert(ofBoth.end(), ofTheCredential.begin(), ofTheCredential.end());
  enum Entry { kStore, kCredentialAlone };
  const auto without = [](std::string_view field, std::vector<Entry> from) {
    return [=](const Uuid(&entries)[2]) {
      for (const Entry entry : from) removeField(entries[entry], field);
    };
  };
  const Operations none;
  const struct {
    std::string_view name;
    std::function<void(const Uuid (&)[2])> damage;
    const Operations& failing;
    const Operations& answering;  // with the credential that was enrolled
  } cases[] = {
      {"share", without("keyset", {kStore}), ofTheStore, none},
      {"state", without("webauthnState", {kStore}), ofTheStore, none},
      {"credential", without("webauthnCredentials", {kStore}), ofTheStore, none},
      {"credential alone", without("webauthnCredentials", {kCredentialAlone}), none,
       ofTheCredential},
      {"credential in both", without("webauthnCredentials", {kStore, kCredentialAlone}), ofBoth,
       none},
      {"entry of the credential alone",
       [](const Uuid(&entries)[2]) {
         ASSERT_EQ(platform::keychain()->remove(
                       {.service = {}, .account = entries[kCredentialAlone].upper_text()}),
                   kOk);
       },
       none, ofTheCredential},
  };
  int n = 0;
  for (const auto& [name, damage, failing, answering] : cases) {
    const std::string userId = fmt::format("user{}", ++n);
    SCOPED_TRACE(name);
    ASSERT_THAT(enroll(userId, "preferred"), Succeeds());
    ASSERT_EQ(client->getCredentialState(userId), EnrollmentState::kBoth);
    const Answer enrolled = ofTheCredential.front().second(userId);
    ASSERT_THAT(enrolled, Succeeds());
    ASSERT_TRUE(enrolled.result);
    const std::string consumerId = client->fido2Client()->config()->consumerId().value();
    const Uuid entries[] = {
        Uuid::parse(client->storageIdentifier()).value(),
        Uuid::parse(client->webauthnStorageIdentifierForConsumerId(consumerId)).value(),
    };
    damage(entries);
    const auto stored = [&] {
      std::vector<SecureEnclave::Entry> found;
      for (const Uuid& entry : entries) {
        found.push_back(SecureEnclave::sharedInstance()->loadBioProtectedWithKey(entry));
      }
      return found;
    };
    const auto before = stored();

    for (const auto& [operation, run] : failing) {
      const Answer refused = run(userId);
      ASSERT_THAT(refused, FailsWith(104)) << operation;
      EXPECT_EQ(
          detailOf(*refused.error),
          "The stored credential is damaged: un-enroll the user on this device and enroll again")
          << operation;
    }
    for (const auto& [operation, run] : answering) {
      const Answer answered = run(userId);
      ASSERT_THAT(answered, Succeeds()) << operation;
      EXPECT_EQ(answered.result, enrolled.result) << operation;
    }
    // Where the store is whole, sign-in reads the credential from it.
    if (!answering.empty()) EXPECT_THAT(authenticate(userId), Succeeds());
    EXPECT_THAT(client->listRegisteredUsers(), testing::Contains(userId));
    EXPECT_TRUE(leavesAndEnrolsAgain(userId));
  }
}

// A mapping that holds no text names a store that the device cannot find. Under any other consumer
// id the user would seem to have no credential, and a new one would strand the share.
TEST_F(TIRKRecovery, AMappingThatHoldsNoTextSaysSoOnEveryOperationAndStoresNothing) {
  const std::string damaged =
      "The stored identity id is damaged: un-enroll the user on this device and enroll again";
  const struct {
    const char* name;
    std::optional<platform::DefaultsValue> held;  // else its reads fail
    std::string detail;
  } cases[] = {
      {"bytes that are no text", std::string("\xff\xfe"), damaged},
      {"a value of another kind", true, damaged},
      {"a read that fails", std::nullopt, "The identity id could not be read: OSStatus=-36"},
  };
  int n = 0;
  for (const auto& [name, held, detail] : cases) {
    const std::string userId = fmt::format("user{}", ++n);
    SCOPED_TRACE(name);
    ASSERT_THAT(enroll(userId), Succeeds());
    const auto entry = Uuid::parse(client->storageIdentifier()).value();
    const auto share = [&] {
      return SecureEnclave::sharedInstance()->loadBioProtectedWithKey(entry);
    };
    const auto before = share();
    const std::string key = "qmt_identity_mapping_" + userId;
    const auto identityId = RelyingParty::lookupIdentityMapping(userId);
    const platform::DefaultsValue mapping = held.value_or(*platform::UserDefaults().read(key));
    if (held) {
      ASSERT_EQ(platform::UserDefaults().write(key, *held), kOk);
    } else {
      device.faults().fail({.call = Call::kDefaultsRead, .subject = key});
    }
    restart();
    // A request names the user's stored identity id only while another user's is in memory.
    client->relyingParty()->setIdentityID("aaaaaaaa-0000-4000-8000-000000000001", "someone");

    const std::pair<const char*, Answer> operations[] = {
        {"sign-in", authenticate(userId)},
        {"sign-in preferring passkeys", authenticate(userId, "preferred")},
        {"partial get", call(&TIRKClient::webauthnPartialGet, userId)},
        {"check", call(&TIRKClient::checkEnrollment, userId)},
        {"enrolment", enroll(userId)},
        {"enrolment with a passkey", enroll(userId, "preferred")},
        {"enrolment again", enroll(userId, "re-enroll")},
        {"passkey addition", call(&TIRKClient::addPasskeyToExistingIdentity, userId, "required")},
        {"all enrolments",
         answerOf([&](auto done) { client->checkAllEnrollments(userId, true, done); })},
        {"server state", answerOf([&](const ResultCompletion& done) {
           client->getServerCredentialState(
               userId, [done](auto, const auto& error) { done({}, {}, error); });
         })},
    };
    for (const auto& [operation, refused] : operations) {
      ASSERT_THAT(refused, FailsWith(104)) << operation;
      EXPECT_EQ(detailOf(*refused.error), detail) << operation;
    }
    device.faults().clear();
    EXPECT_EQ(*platform::UserDefaults().read(key), mapping);
    EXPECT_EQ(share(), before);
    // Un-enrolment finds the store through the enrolment record, as for a mapping that is no UUID.
    EnrollmentMapper::updateEnrollment(userId,
                                       [&](auto& record) { record.identityId = identityId; });
    EXPECT_TRUE(leavesAndEnrolsAgain(userId));
  }
}

// A freshly enrolled user's record names no identity, so with the mapping damaged only the store's
// own records lead to the share, which un-enrolment must find to let the user start over.
TEST_F(TIRKRecovery, AMappingThatNamesNoStoreIsLeftThroughTheStoresOwnRecords) {
  ASSERT_THAT(enroll("bob"), Succeeds());
  const std::pair<const char*, platform::DefaultsValue> damages[] = {
      {"a value of another kind", true},
      {"a text that is no UUID", std::string("not-a-uuid")},
  };
  int n = 0;
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    const std::string userId = fmt::format("fresh{}", ++n);
    ASSERT_THAT(enroll(userId), Succeeds());
    ASSERT_FALSE(EnrollmentMapper::getIdentityId(userId));
    const std::string store = client->storageIdentifier();
    ASSERT_EQ(platform::UserDefaults().write("qmt_identity_mapping_" + userId, damage), kOk);
    restart();

    for (const Answer& refused :
         {authenticate(userId), call(&TIRKClient::checkEnrollment, userId), enroll(userId)}) {
      ASSERT_THAT(refused, FailsWith(104));
      EXPECT_EQ(detailOf(*refused.error),
                "The stored identity id is damaged: un-enroll the user on this device and enroll "
                "again");
    }
    ASSERT_THAT(unenroll(userId), Succeeds());
    EXPECT_THAT(*platform::keychain()->accounts(""), testing::Not(testing::Contains(store)));
    ASSERT_THAT(enroll(userId), Succeeds());
    EXPECT_TRUE(signsIn(userId));
    EXPECT_TRUE(signsIn("bob"));
  }
}

// A store is taken for the user's only when the device's own naming ties it to an identity that
// no other user's records name, and, where another store or user could claim it as well, when it
// seals the user's own credential.
TEST_F(TIRKRecovery, AStoreThatCouldBeAnotherUsersIsNeverTakenForALostOne) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const std::string alicesStore = client->storageIdentifier();
  ASSERT_THAT(enroll("bob"), Succeeds());
  const std::string bobsStore = client->storageIdentifier();
  const auto entryOf = [](const std::string& store) {
    return SecureEnclave::sharedInstance()->loadBioProtectedWithKey(Uuid::parse(store).value());
  };
  const auto mappingOf = [](const std::string& userId) { return "qmt_identity_mapping_" + userId; };

  // Bob's mapping is as damaged as alice's, so either store could be hers by the records alone.
  ASSERT_EQ(platform::UserDefaults().write(mappingOf("alice"), true), kOk);
  ASSERT_EQ(platform::UserDefaults().write(mappingOf("bob"), std::string("not-a-uuid")), kOk);
  const auto bobs = entryOf(bobsStore);
  ASSERT_THAT(unenroll("alice"), Succeeds());
  EXPECT_THAT(*platform::keychain()->accounts(""), testing::Not(testing::Contains(alicesStore)));
  EXPECT_EQ(entryOf(bobsStore), bobs);
  ASSERT_THAT(unenroll("bob"), Succeeds());
  EXPECT_THAT(*platform::keychain()->accounts(""), testing::Not(testing::Contains(bobsStore)));
  for (const char* userId : {"alice", "bob"}) {
    ASSERT_THAT(enroll(userId), Succeeds()) << userId;
    EXPECT_TRUE(signsIn(userId)) << userId;
  }

  // Bob's store says it is an identity's that nobody holds, but is not named after that identity.
  const std::string alicesNew = (client->getClientForUser("alice"), client->storageIdentifier());
  const std::string bobsNew = (client->getClientForUser("bob"), client->storageIdentifier());
  ASSERT_EQ(platform::UserDefaults().write(mappingOf("alice"), true), kOk);
  ASSERT_EQ(platform::UserDefaults().write(bobsNew + ".identityId", Uuid::random().text()), kOk);
  ASSERT_EQ(platform::UserDefaults().remove(alicesNew + ".identityId"), kOk);
  EXPECT_THAT(unenroll("alice"), Succeeds());
  const auto accounts = *platform::keychain()->accounts("");
  EXPECT_THAT(accounts, testing::Contains(bobsNew));
  EXPECT_THAT(accounts, testing::Contains(alicesNew)) << "nothing names it any more";
  EXPECT_TRUE(signsIn("bob"));
  ASSERT_THAT(enroll("alice"), Succeeds());
  EXPECT_TRUE(signsIn("alice"));
}

// Both users' mappings name no store, so only the credentials sealed in the stores can tell them
// apart. Where they do, un-enrolment removes the user's store alone; where they cannot, it removes
// nothing and names the reset, for a store left behind would refuse the user's identity id at the
// next enrolment as another user's.
TEST_F(TIRKRecovery, AUserWhoseStoreCannotBeToldIsNeverToldThatTheyHaveLeft) {
  const auto mappingOf = [](const std::string& userId) { return "qmt_identity_mapping_" + userId; };
  const auto entryOf = [](const std::string& store) {
    return SecureEnclave::sharedInstance()->loadBioProtectedWithKey(Uuid::parse(store).value());
  };
  const struct {
    const char* name;
    std::function<void(const std::string& bob, const std::string& alices, const std::string& bobs)>
        arrange;
    bool told;              // un-enrolment finds the user's store, or that it holds no share
    bool alicesStoreFound;  // and removes it
  } cases[] = {
      {"her credential damaged, his sealed",
       [](auto&, auto& alices, auto&) {
         damageField(Uuid::parse(alices).value(), "webauthnCredentials");
       },
       true, true},
      {"both credentials damaged",
       [](auto&, auto& alices, auto& bobs) {
         for (const auto* store : {&alices, &bobs}) {
           damageField(Uuid::parse(*store).value(), "webauthnCredentials");
         }
       },
       false, false},
      // Her store no longer says whose it is, and his marker cannot be read: his store is the one
      // that nobody's records name, yet it may be his.
      {"his marker unreadable, her store unnamed",
       [&](auto& bob, auto& alices, auto&) {
         ASSERT_EQ(platform::UserDefaults().remove(alices + ".identityId"), kOk);
         device.faults().fail(
             {.call = Call::kDefaultsRead, .subject = "credential_" + bob + "_mpc"});
       },
       true, false},
  };
  int n = 0;
  for (const auto& [name, arrange, told, alicesStoreFound] : cases) {
    SCOPED_TRACE(name);
    const std::string alice = fmt::format("alice{}", ++n);
    const std::string bob = fmt::format("bob{}", n);
    ASSERT_THAT(enroll(alice), Succeeds());
    const std::string alicesStore = client->storageIdentifier();
    ASSERT_THAT(enroll(bob), Succeeds());
    const std::string bobsStore = client->storageIdentifier();
    ASSERT_EQ(platform::UserDefaults().write(mappingOf(alice), true), kOk);
    ASSERT_EQ(platform::UserDefaults().write(mappingOf(bob), std::string("not-a-uuid")), kOk);
    arrange(bob, alicesStore, bobsStore);
    const auto hers = entryOf(alicesStore);
    const auto his = entryOf(bobsStore);

    log.clear();
    const StatusAnswer left = unenroll(alice);
    device.faults().clear();
    EXPECT_EQ(entryOf(bobsStore), his);
    // A success that leaves a store behind says so where a person looks.
    const std::string leftBehind = fmt::format(
        "Unenrolling user {} removes only their records: no store of theirs was found, and one "
        "that is left stays until resetEnclave()",
        alice);
    EXPECT_EQ(std::ranges::count(log.messages(LogLevel::kError), leftBehind),
              told && !alicesStoreFound ? 1 : 0);
    if (!told) {
      ASSERT_THAT(left.error, testing::Optional(testing::Property(&QMTError::code, 104)));
      EXPECT_THAT(left.error->message(), testing::HasSubstr("Only resetEnclave() removes it"));
      EXPECT_EQ(entryOf(alicesStore), hers);
      const Answer refused = authenticate(alice);
      ASSERT_THAT(refused, FailsWith(104));
      EXPECT_EQ(
          detailOf(*refused.error),
          "The stored identity id is damaged: un-enroll the user on this device and enroll again");
      ASSERT_EQ(client->resetEnclave(), std::nullopt);
      restart();
      for (const std::string& user : {alice, bob}) EXPECT_TRUE(leavesAndEnrolsAgain(user)) << user;
      continue;
    }
    ASSERT_THAT(left, Succeeds());
    const auto accounts = *platform::keychain()->accounts("");
    EXPECT_EQ(std::ranges::find(accounts, alicesStore) == accounts.end(), alicesStoreFound);
    ASSERT_THAT(enroll(alice), Succeeds());
    EXPECT_TRUE(signsIn(alice));
    ASSERT_THAT(unenroll(bob), Succeeds());
    EXPECT_THAT(*platform::keychain()->accounts(""), testing::Not(testing::Contains(bobsStore)));
    ASSERT_THAT(enroll(bob), Succeeds());
    EXPECT_TRUE(signsIn(bob));
    EXPECT_TRUE(signsIn(alice));
  }
}

TEST_F(TIRKRecovery, ALostKeyOfTheStoredShareSaysSoAndTheUserCanEnrolAgain) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const std::string store = client->storageIdentifier();
  ASSERT_EQ(SecureEnclave::deletePrivateKey(store + ".privateKey"), platform::Status::kSuccess);

  const Answer refused = authenticate("alice");
  ASSERT_THAT(refused, FailsWith(104));
  EXPECT_THAT(refused.error->message(), testing::HasSubstr("enroll again"));
  EXPECT_FALSE(platform::enclave()->findKey(store + ".privateKey", nullptr)) << "a key was made";
  EXPECT_TRUE(leavesAndEnrolsAgain("alice"));
}

// Every sign-in moves both shares on, and the service keeps the one before only until the device
// shows the new one. So a copy of the device from two sign-ins back holds a share that the service
// no longer has: restored, it locks the user out, and stolen, it is worth nothing.
TEST_F(TIRKRecovery, ACopyOfTheDeviceFromTwoSignInsBackNoLongerSignsIn) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const std::string copy = contents();
  ASSERT_TRUE(signsIn("alice"));
  ASSERT_TRUE(signsIn("alice"));
  replaceFile(copy);

  const Answer refused = authenticate("alice");
  ASSERT_THAT(refused, FailsWith(1));
  EXPECT_THAT(refused.error->message(), testing::HasSubstr("unknown key share id"));
  EXPECT_TRUE(call(&TIRKClient::checkEnrollment, std::string("alice")).result)
      << "the restored device still shows the credential";
  EXPECT_TRUE(leavesAndEnrolsAgain("alice"));
}

// With the copy's removal failing, the record used to come back from it, and with the legacy
// identity mapping, through the migration of the next client.
TEST_F(TIRKRecovery, NothingOfAnUnenrolledUserComesBack) {
  ASSERT_THAT(enroll("bob"), Succeeds());
  const auto others = stored();
  ASSERT_THAT(enroll("alice"), Succeeds());

  device.faults().fail({.call = Call::kKeychainRemove, .subject = "enrollment_backup_"});
  device.faults().fail({.call = Call::kKeychainUpdate, .subject = "enrollment_backup_"});
  EXPECT_EQ(unenroll("alice").error.value().code(), 104);
  device.faults().clear();
  ASSERT_THAT(unenroll("alice"), Succeeds());

  restart();
  EXPECT_FALSE(EnrollmentMapper::getEnrollment("alice"));
  EXPECT_EQ(client->checkAllEnrollments("alice")["error"], "No enrollment found for user");
  EXPECT_EQ(stored(), others) << "no key or item of alice's is left";
  EXPECT_TRUE(signsIn("bob"));
}

// The note is what keeps the legacy defaults from bringing the record back, so it comes first.
TEST_F(TIRKRecovery, AnUnenrolmentThatCannotNoteItselfRemovesNothing) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  device.faults().fail({.call = Call::kDefaultsWrite, .subject = "qmt_recently_unenrolled_"});
  EXPECT_EQ(unenroll("alice").error.value().code(), 104);
  device.faults().clear();
  EXPECT_FALSE(EnrollmentService::wasRecentlyUnenrolled("alice"));

  restart();
  EXPECT_TRUE(signsIn("alice"));
  ASSERT_THAT(unenroll("alice"), Succeeds());
  restart();
  EXPECT_FALSE(EnrollmentMapper::getEnrollment("alice"));
  EXPECT_FALSE(client->isUserEnrolled("alice"));
}

// A crash between two writes that must stay apart, or records of an earlier version, leave some of
// a user's records without the others. Sign-in and the check then say so and name the way out;
// what un-enrolment itself leaves behind still reads as not enrolled.
TEST_F(TIRKRecovery, RecordsFoundHalfWrittenSayHowToRecover) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const auto defaults = platform::UserDefaults();
  const std::function<void()> removeStore = [&] {
    client->getClientForUser("alice");
    const auto store = Uuid::parse(client->storageIdentifier()).value();
    ASSERT_EQ(platform::keychain()->remove({.service = {}, .account = store.upper_text()}),
              platform::Status::kSuccess);
  };
  const struct {
    const char* name;
    std::function<void()> arrange;
    int code;
  } cases[] = {
      {"share without marker", [&] { ASSERT_EQ(defaults.remove("credential_alice_mpc"), kOk); },
       104},
      {"marker without share", removeStore, 104},
      {"marker without id",
       [&] {
         ASSERT_EQ(defaults.write("credential_alice_mpc", true), kOk);
         ASSERT_EQ(defaults.remove("qmt_mpc_credential_alice"), kOk);
       },
       104},
      {"marker and an id of an enrolment before",
       [&] { ASSERT_EQ(defaults.write("qmt_mpc_credential_alice", std::string("AAAA")), kOk); },
       104},
      {"stored id alone, as un-enrolment leaves it",
       [&] {
         ASSERT_EQ(defaults.remove("credential_alice_mpc"), kOk);
         removeStore();
       },
       7},
      {"enrolment record alone",
       [&] {
         ASSERT_EQ(defaults.remove("credential_alice_mpc"), kOk);
         ASSERT_EQ(defaults.remove("qmt_mpc_credential_alice"), kOk);
         removeStore();
       },
       7},
  };
  for (const auto& [name, arrange, code] : cases) {
    SCOPED_TRACE(name);
    arrange();
    restart();
    const Answer checked = call(&TIRKClient::checkEnrollment, "alice");
    EXPECT_FALSE(checked.result);
    if (code == 104) {
      ASSERT_THAT(checked, FailsWith(104));
      EXPECT_THAT(detailOf(*checked.error),
                  testing::EndsWith(": un-enroll the user on this device and enroll again"));
    } else {
      EXPECT_FALSE(checked.error);
    }
    // Every route of the router: the two-party credential alone, the passkey with a fallback or a
    // migration, the passkey alone, and a keyword that it hands on.
    for (const char* keyword : {"prevented", "preferred", "required", "unlisted"}) {
      SCOPED_TRACE(keyword);
      const Answer signIn = authenticate("alice", keyword);
      ASSERT_THAT(signIn, FailsWith(code));
      if (code == 104) EXPECT_EQ(signIn.error->message(), checked.error->message());
    }
    EXPECT_TRUE(leavesAndEnrolsAgain("alice"));
  }
}

// The share, the markers, the enrolment record and the stored id are written together, and so
// removed: a kill at any write of an enrolment or an un-enrolment leaves all of them or none, which
// sign-in, the check and the list then tell alike.
TEST_F(TIRKRecovery, AKillAtAnyWriteLeavesTheUserEnrolledOrGone) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> before, killed;
  } operations[] = {
      {"enrolment", [](const std::string&) {}, [&](const std::string& user) { enroll(user); }},
      {"un-enrolment", [&](const std::string& user) { ASSERT_THAT(enroll(user), Succeeds()); },
       [&](const std::string& user) { unenroll(user); }},
  };
  for (const auto& [name, before, killed] : operations) {
    for (int write = 1;; ++write) {
      const std::string user = fmt::format("{} {}", name, write);
      SCOPED_TRACE(user);
      before(user);
      device.faults().killAtWrite(write);
      killed(user);
      const bool died = device.faults().killed();
      device.faults().clear();
      restart();

      const Answer signIn = authenticate(user);
      const Answer checked = call(&TIRKClient::checkEnrollment, user);
      const auto users = client->listRegisteredUsers();
      const bool listed = std::ranges::find(users, user) != users.end();
      if (signIn.error) {
        EXPECT_THAT(signIn, FailsWith(7)) << signIn.error->message();
        EXPECT_EQ(checked.result, std::nullopt);
        EXPECT_FALSE(checked.error) << checked.error->message();
        EXPECT_FALSE(listed);
      } else {
        EXPECT_TRUE(verifies(user, signIn));
        EXPECT_TRUE(checked.result && checked.result->contains("rawId"));
        EXPECT_TRUE(listed);
      }
      if (!died) break;
    }
  }
}

// The direct dual creation writes the passkey's records with the two-party credential's, so a kill
// at any of its writes never leaves a user whom the passkey alone signs in.
TEST_F(TIRKRecovery, AKillAtAnyWriteOfADualCreationLeavesNoPasskeyAlone) {
  for (int write = 1;; ++write) {
    const std::string user = fmt::format("dual {}", write);
    SCOPED_TRACE(user);
    device.faults().killAtWrite(write);
    call(&TIRKClient::vntCreate, user, false);
    const bool died = device.faults().killed();
    device.faults().clear();
    restart();

    const Answer signIn = authenticate(user, "required");
    const auto users = client->listRegisteredUsers();
    const bool listed = std::ranges::find(users, user) != users.end();
    if (!signIn.error) {
      EXPECT_TRUE(listed);
    } else if (signIn.error->code() == 7) {
      EXPECT_FALSE(listed);
    } else {
      EXPECT_THAT(detailOf(*signIn.error), testing::HasSubstr("on this device and enroll again"));
    }
    EXPECT_TRUE(leavesAndEnrolsAgain(user));
    if (!died) break;
  }
}

// A record that fails to be written undoes those written before it in the same transaction: the
// passkey's records go with the two-party credential's, and the user never has the passkey alone.
// The direct creation stores the share in a step of its own before, and that share alone is what
// the device's records then say to leave.
TEST_F(TIRKRecovery, ARecordThatFailsLeavesNoneOfTheDualCreationsRecords) {
  const struct {
    const char* name;
    std::function<Answer(const std::string&)> create;
    bool shareKept;
  } creations[] = {
      {"enrolment", [&](const std::string& user) { return enroll(user, "required"); }, false},
      {"direct creation",
       [&](const std::string& user) { return call(&TIRKClient::vntCreate, user, false); }, true},
  };
  for (const auto& [name, create, shareKept] : creations) {
    SCOPED_TRACE(name);
    const std::string user = fmt::format("failed {}", name);
    device.faults().fail({.call = Call::kDefaultsWrite, .subject = "qmt_mpc_credential_" + user});
    EXPECT_THAT(create(user), FailsWith(104));
    device.faults().clear();

    EXPECT_EQ(CredentialManager::getCredentialState(user), EnrollmentState::kNone);
    EXPECT_EQ(RelyingParty::lookupPasskeyCredentialID(user), std::nullopt);
    const Answer signIn = authenticate(user, "required");
    if (shareKept) {
      ASSERT_THAT(signIn, FailsWith(104));
      EXPECT_THAT(detailOf(*signIn.error), testing::HasSubstr("on this device and enroll again"));
    } else {
      EXPECT_THAT(signIn, FailsWith(7));
      EXPECT_THAT(client->listRegisteredUsers(), testing::Not(testing::Contains(user)));
    }
    EXPECT_TRUE(leavesAndEnrolsAgain(user));
  }
}

// The local credential stays, for a deferred finish relies on it; every answer then says the way
// out: the sign-in that the relying party refuses, the refusal without a passkey, and the failed
// passkey addition with one. A crash before the finish leaves the same.
TEST_F(TIRKRecovery, AfterAFailedRegistrationFinishEnrolmentSaysHowToRecover) {
  for (const char* keyword : {"prevented", "preferred", "required"}) {
    SCOPED_TRACE(keyword);
    relyingParty.fail_next(rp_path::kRegistrationFinish);
    ASSERT_FALSE(enroll("alice").result);
    const Answer refused = authenticate("alice");
    ASSERT_TRUE(refused.error);
    EXPECT_THAT(detailOf(*refused.error), testing::HasSubstr("on this device and enroll again"));
    const Answer again = enroll("alice", keyword);
    ASSERT_TRUE(again.error);
    EXPECT_THAT(detailOf(*again.error), testing::HasSubstr("on this device and enroll again"));
    EXPECT_TRUE(leavesAndEnrolsAgain("alice"));
    ASSERT_THAT(unenroll("alice"), Succeeds());
  }
}

TEST_F(TIRKRecovery, AResetLeavesNothingOfAnyUser) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  ASSERT_THAT(enroll("bob", "required"), Succeeds());
  const std::string bobsStore = client->storageIdentifier();
  // The host's own, in the same standard defaults.
  ASSERT_EQ(platform::UserDefaults().write("credential_other", true), platform::Status::kSuccess);
  ASSERT_EQ(platform::UserDefaults().write("credential_alice_pin", std::string("1")),
            platform::Status::kSuccess);

  device.faults().fail({.call = Call::kKeychainRemove, .subject = bobsStore, .times = 1});
  const auto installation = client->installationId();
  EXPECT_THAT(client->resetEnclave(), testing::Optional(testing::Property(&QMTError::code, 104)));
  EXPECT_EQ(client->installationId(), installation);
  EXPECT_TRUE(client->isUserEnrolled("bob"));

  EXPECT_EQ(client->resetEnclave(), std::nullopt);
  EXPECT_THAT(stored(), IsEmpty());
  EXPECT_THAT(*platform::UserDefaults().list(""),
              testing::UnorderedElementsAre(testing::Key("credential_other"),
                                            testing::Key("credential_alice_pin")));
  EXPECT_THAT(*EnrollmentMapper::enrollmentDefaults().list(""), IsEmpty());

  restart();
  for (const std::string user : {"alice", "bob"}) {
    EXPECT_FALSE(client->isUserEnrolled(user));
    EXPECT_TRUE(leavesAndEnrolsAgain(user)) << user;
  }
}

std::atomic<int> lockWaitsBegun = 0;
void countLockWait() { ++lockWaitsBegun; }

// Another process that stopped while it held the device folder, here before this platform opened
// the storage: each storage call of a sign-in used to wait for it in turn. The sign-in waits on the
// calling thread, and time passes only while a wait is under way, ten seconds for each.
TEST_F(TIRKRecovery, AStoppedHolderOfTheFolderCostsASignInOneWaitAndTheReason) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  device.restart();
  const int folder = ::open(device.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(folder, LOCK_EX), 0);
  lockWaitsBegun = 0;
  platform::observeLockWaits(countLockWait);
  std::atomic<int> waits = 0;
  std::jthread time([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      if (lockWaitsBegun > waits) {
        device.clock().advance(std::chrono::seconds(10));
        ++waits;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  const Answer refused = authenticate("alice");
  time.request_stop();
  time.join();
  platform::observeLockWaits(nullptr);
  close(folder);
  EXPECT_EQ(waits, 1);
  ASSERT_THAT(refused, FailsWith(104));
  EXPECT_THAT(refused.error->message(),
              testing::HasSubstr("another process has held it for 10 seconds"));
  EXPECT_TRUE(signsIn("alice")) << "once the holder has gone";
}

}  // namespace
}  // namespace qmt::test
