#include <functional>

#include <gmock/gmock.h>

#include <qmt/RelyingParty.h>

#include "client/foundation/CredentialManager.h"
#include "client/foundation/EnrollmentMapper.h"
#include "tests/support/client/CapturedLog.h"
#include "tests/support/device/TestDevice.h"

namespace qmt {
namespace {

using enum CredentialType;
using enum EnrollmentState;
using platform::UserDefaults;
using test::Call;

class EnrollmentRecordsTest : public testing::Test {
 protected:
  static UserDefaults suite() { return UserDefaults("com.kellmarn.qmt.enrollment"); }

  test::TestDevice device_;
  test::CapturedLog log_;
  const UserEnrollmentInfo ann_{"ann", "identity", "mpc", std::nullopt, kMpcOnly};
};

TEST_F(EnrollmentRecordsTest, MarkersAndRecordChangeTogether) {
  CredentialManager::storeCredential("ann", kMpc);
  EXPECT_EQ(CredentialManager::getCredentialState("ann"), kMpcOnly);
  EXPECT_FALSE(CredentialManager::getCredentialId("ann", kMpc));
  EXPECT_TRUE(UserDefaults().flag("credential_ann_mpc"));

  CredentialManager::storeCredential("ann", "a+b/c==", kPasskey);
  device_.restart();
  EXPECT_EQ(UserDefaults().text("credential_ann_passkey"), "a-b_c");
  EXPECT_EQ(suite().text("enrollment_ann"),
            R"({"user_id":"ann","passkey_credential_id":"a-b_c","state":"BOTH",)"
            R"("has_mpc":true,"has_passkey":true,"is_enrolled":1})");
  EXPECT_EQ(CredentialManager::getCredentialState("bob"), kNone);

  CredentialManager::removeCredential("ann", kMpc);
  EXPECT_EQ(EnrollmentMapper::getEnrollment("ann").value().state, kPasskeyOnly);
  CredentialManager::removeAllCredentials("ann");
  EXPECT_EQ(EnrollmentMapper::getEnrollment("ann"), UserEnrollmentInfo{"ann"});
}

TEST_F(EnrollmentRecordsTest, EmptyMarkerAndEmptyUserCountForNothing) {
  UserDefaults().write("credential_ann_mpc", std::string());
  EXPECT_FALSE(CredentialManager::hasCredential("ann", kMpc));

  device_.faults().clear();
  CredentialManager::storeCredential("", "id", kMpc);
  CredentialManager::removeAllCredentials("");
  EnrollmentMapper::storeEnrollment({""});
  EXPECT_EQ(device_.faults().count(), 0);
}

TEST_F(EnrollmentRecordsTest, RecordTextOfAnyShapeReadsSafely) {
  const struct {
    std::string text;
    std::optional<UserEnrollmentInfo> record;
  } cases[] = {
      {R"({"user_id":"ann","identity_id":"identity","mpc_credential_id":"mpc","state":"MPC_ONLY"})",
       ann_},
      {R"({"user_id":"ann","identity_id":7,"state":"both","has_mpc":true})",
       UserEnrollmentInfo{"ann"}},
      {R"({"state":"BOTH"})", std::nullopt},
      {R"(["ann"])", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& [text, record] : cases) {
    suite().write("enrollment_ann", text);
    EXPECT_EQ(EnrollmentMapper::getEnrollment("ann"), record) << text;
  }
}

TEST_F(EnrollmentRecordsTest, LostRecordComesBackFromTheKeychainButARemovedOneDoesNot) {
  EnrollmentMapper::storeEnrollment({"ann"});
  EnrollmentMapper::storeEnrollment(ann_);
  suite().remove("enrollment_ann");
  EXPECT_EQ(EnrollmentMapper::getEnrollment("ann"), ann_);
  EXPECT_THAT(EnrollmentMapper::listEnrolledUsers(), testing::ElementsAre("ann"));
  EXPECT_EQ(EnrollmentMapper::getIdentityId("ann"), "identity");
  EXPECT_EQ(EnrollmentMapper::getUserIdForIdentityId("identity"), "ann");
  EXPECT_FALSE(EnrollmentMapper::getUserIdForIdentityId("IDENTITY"));

  EXPECT_TRUE(EnrollmentMapper::removeEnrollment("ann"));
  EXPECT_FALSE(EnrollmentMapper::getEnrollment("ann"));
  EXPECT_EQ(EnrollmentMapper::keychainRetrieve("ann").error(), platform::Status::kItemNotFound);
}

// A marker change would otherwise write a fresh record over the copy, and lose the ids from both.
TEST_F(EnrollmentRecordsTest, RecordThatNoLongerParsesComesBackFromTheKeychain) {
  EnrollmentMapper::storeEnrollment(ann_);
  for (const std::string garbled : {"{", R"({"state":"MPC_ONLY"})", "7"}) {
    suite().write("enrollment_ann", garbled);
    CredentialManager::storeCredential("ann", "passkey", kPasskey);
    EXPECT_EQ(EnrollmentMapper::getEnrollment("ann"),
              (UserEnrollmentInfo{"ann", "identity", "mpc", "passkey", kPasskeyOnly}))
        << garbled;
    EnrollmentMapper::storeEnrollment(ann_);
  }
}

// A copy that is lost for good is replaced by the next change, and never restored into the suite.
TEST_F(EnrollmentRecordsTest, ACopyThatIsGarbledOrDamagedIsReplaced) {
  const struct {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"garbled", [] { EnrollmentMapper::keychainStore("{", "ann"); }},
      {"damaged",
       [&] {
         device_.faults().fail({.call = Call::kKeychainRead,
                                .subject = "enrollment_backup_ann",
                                .times = 1,
                                .status = platform::Status::kDamaged});
       }},
  };
  const UserEnrollmentInfo changed{"ann", std::nullopt, std::nullopt, "passkey", kPasskeyOnly};
  for (const auto& [name, spoil] : cases) {
    SCOPED_TRACE(name);
    EnrollmentMapper::storeEnrollment(ann_);
    suite().remove("enrollment_ann");
    spoil();
    EXPECT_FALSE(EnrollmentMapper::getEnrollment("ann"));
    const auto restored = suite().read("enrollment_ann");
    EXPECT_TRUE(!restored && restored.error() == platform::Status::kItemNotFound)
        << "the copy was written back";

    spoil();
    CredentialManager::storeCredential("ann", "passkey", kPasskey);
    device_.faults().clear();
    EXPECT_EQ(EnrollmentMapper::getEnrollment("ann"), changed);
    suite().remove("enrollment_ann");
    EXPECT_EQ(EnrollmentMapper::getEnrollment("ann"), changed) << "the copy is the new record";
    CredentialManager::removeAllCredentials("ann");
  }
}

TEST_F(EnrollmentRecordsTest, ARemovalThatFailsIsReportedAndMayBeTriedAgain) {
  for (const Call call : {Call::kKeychainRemove, Call::kDefaultsRemove}) {
    EnrollmentMapper::storeEnrollment(ann_);
    device_.faults().fail({.call = call, .subject = "enrollment_"});
    EXPECT_EQ(EnrollmentMapper::removeEnrollment("ann").error().code(), 104);
    device_.faults().clear();
    EXPECT_EQ(EnrollmentMapper::getEnrollment("ann"), ann_);
    EXPECT_TRUE(EnrollmentMapper::removeEnrollment("ann"));
    EXPECT_FALSE(EnrollmentMapper::getEnrollment("ann"));
  }
}

TEST_F(EnrollmentRecordsTest, RecordThatCannotBeReadIsNotOverwritten) {
  RelyingParty::storeIdentityMapping("ann", "other");
  for (const Call read : {Call::kDefaultsRead, Call::kKeychainRead}) {
    EnrollmentMapper::storeEnrollment(ann_);
    if (read == Call::kKeychainRead) suite().remove("enrollment_ann");
    device_.faults().fail({.call = read, .subject = "enrollment_"});
    EnrollmentMapper::updateEnrollment("ann", [](auto& record) { record.identityId = "other"; });
    EnrollmentMapper::migrateFromLegacyStorage();
    device_.faults().clear();
    EXPECT_EQ(EnrollmentMapper::getEnrollment("ann"), ann_);
  }
}

TEST_F(EnrollmentRecordsTest, MigrationGivesARecordToEveryMappedUserWithoutOne) {
  EnrollmentMapper::storeEnrollment(ann_);
  for (const std::string user : {"ann", "bob", "cy", ""}) {
    RelyingParty::storeIdentityMapping(user, "id-" + user);
  }
  UserDefaults().write("credential_bob_mpc", std::string("marked"));
  UserDefaults().write("credential_bob_passkey", true);
  RelyingParty::storeMpcCredentialID("older", "bob");
  RelyingParty::storePasskeyCredentialID("passkey", "bob");

  EnrollmentMapper::migrateFromLegacyStorage();
  EXPECT_EQ(EnrollmentMapper::getEnrollment("ann"), ann_);
  EXPECT_EQ(EnrollmentMapper::getEnrollment("bob"),
            (UserEnrollmentInfo{"bob", "id-bob", "marked", "passkey", kBoth}));
  EXPECT_EQ(EnrollmentMapper::getEnrollment("cy"), (UserEnrollmentInfo{"cy", "id-cy"}));
  EXPECT_TRUE(log_.contains("Migration complete: 2 users migrated"));
}

}  // namespace
}  // namespace qmt
