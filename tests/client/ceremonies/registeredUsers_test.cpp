#include <qmt/TIRKUserRegistry.h>
#include <qmt/UserVerificationHelper.h>

#include "tests/client/ceremonies/CeremonyTest.h"

namespace qmt::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class RegisteredUsers : public CeremonyTest {
 protected:
  StatusAnswer unbind() {
    return statusOf([&](auto done) { client->unbindWithCompletion(done); });
  }
  StatusAnswer unbind(const std::string& user) {
    return statusOf([&](auto done) { client->unbindForUser(user, done); });
  }
};

TEST_F(RegisteredUsers, EachConsumerWithAShareIsListedOnceAndWithoutAPrompt) {
  config->setRequiresBiometrics(true);
  EXPECT_THAT(client->listRegisteredUsers(), IsEmpty());
  enrol(kBob);
  enrol(kAlice);
  config->setApplicationEnvironment("a second store of the same consumer");
  enrol(kBob);
  EncryptedStorage withoutShare(Uuid::random(), false);
  withoutShare.identityId = Uuid::random().text();
  EncryptedStorage withoutIdentity(Uuid::random(), false);
  withoutIdentity.currentKeyset = SecretBytes{1};
  ASSERT_TRUE(withoutShare.synchronize() && withoutIdentity.synchronize());

  device.restart();
  const int prompts = device.owner().promptCount();
  EXPECT_THAT(client->listRegisteredUsers(), ElementsAre(kBob, kAlice));
  EXPECT_EQ(device.owner().promptCount(), prompts);

  device.faults().fail(Call::kKeychainAccounts);
  EXPECT_THAT(client->listRegisteredUsers(), IsEmpty());
  EXPECT_TRUE(log.contains("Keychain query failed or returned no items"));
}

TEST_F(RegisteredUsers, UnbindingRemovesOneRegisteredUserAndRefusesAnyOtherAtOnce) {
  const auto expectRefusal = [](const StatusAnswer& answer) {
    EXPECT_THAT(answer, FailsWith(7, "User is not enrolled on this device"));
    EXPECT_TRUE(answer.atOnce && !answer.success);
  };
  enrol(kBob);
  enrol(kAlice);

  device.faults().fail(Call::kKeychainRemove);
  EXPECT_THAT(unbind(), FailsWith(104, ""));
  device.faults().clear();

  EXPECT_TRUE(unbind(kBob).success);
  EXPECT_THAT(client->listRegisteredUsers(), ElementsAre(kAlice));
  EXPECT_THAT(get(kBob), FailsWith(1051, "Missing WebAuthn state"));
  expectRefusal(unbind());
  expectRefusal(unbind(""));
  expectRefusal(unbind(kBob));
  EXPECT_EQ(config->consumerId(), kBob);

  EXPECT_THAT(get(kAlice), Succeeds());
  EXPECT_TRUE(unbind().success);
  EXPECT_FALSE(shareOf(kAlice));
}

TEST_F(RegisteredUsers, TheRegistryMapsWhatItCanAndNeverFails) {
  RelyingParty::storeIdentityMapping("alice", kAlice);
  RelyingParty::storeIdentityMapping("bob", kBob);
  TIRKUserRegistry registry([] { return std::vector{kBob, Uuid::random().text(), kAlice}; },
                            RelyingParty::create(*config));
  EXPECT_THAT(registry.listRegisteredUsers(), ElementsAre("bob", "alice"));

  registry.setConsumerIdProvider(
      []() -> std::vector<std::string> { throw std::runtime_error("no list"); });
  EXPECT_THAT(registry.listRegisteredUsers(), IsEmpty());
  EXPECT_TRUE(log.contains("Error in listRegisteredUsers: no list"));
}

TEST(UserVerificationHelper, ReadsAndWritesEverythingUnknownAsPrevented) {
  const auto read = UserVerificationHelper::userVerificationFromString;
  const auto write = UserVerificationHelper::stringFromUserVerification;
  std::int64_t value = 0;
  for (const char* keyword : {"required", "preferred", "discouraged", "prevented"}) {
    EXPECT_EQ(read(keyword), UserVerification{value});
    EXPECT_EQ(write(UserVerification{value++}), keyword);
  }
  EXPECT_EQ(read("Required"), UserVerification::kPrevented);
  EXPECT_EQ(write(UserVerification{-1}), "prevented");
}

}  // namespace
}  // namespace qmt::test
