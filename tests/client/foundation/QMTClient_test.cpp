#include <future>

#include "base/bytes.h"
#include "client/foundation/ClientIdentity.h"
#include "client/foundation/EncryptedStorage.h"
#include "client/foundation/SecureEnclave.h"
#include "tests/client/foundation/ClientTest.h"

namespace qmt::test {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Optional;

class QMTClientTest : public ClientTest {
 protected:
  static void storeInstallationItem(std::string_view text) {
    ASSERT_TRUE(SecureEnclave::storeData(bytes_of(text), "", "installationID", true));
  }

  // As an enrolment leaves it: the signing key first, then the share.
  static std::shared_ptr<QMTClient> enrolled(const std::string& consumerId) {
    auto client = clientFor(consumerId);
    EXPECT_TRUE(client->privateKey());
    EncryptedStorage store(*Uuid::parse(client->storageIdentifier()), false);
    store.currentKeyset = SecretBytes{1, 2, 3};
    EXPECT_TRUE(store.synchronize());
    return client;
  }

  // A completion that keeps its error for `outcome`.
  StatusCompletion record() {
    return [this, main = std::this_thread::get_id()](bool success, auto info, auto error) {
      EXPECT_EQ(std::this_thread::get_id(), main);
      EXPECT_EQ(success, !error);
      EXPECT_FALSE(info);
      outcomes_.push_back(error);
    };
  }
  std::optional<QMTError> outcome() {
    EXPECT_THAT(outcomes_, IsEmpty()) << "completed inside the call";
    device_.settle();
    EXPECT_EQ(outcomes_.size(), 1);
    return std::exchange(outcomes_, {}).at(0);
  }

 private:
  std::vector<std::optional<QMTError>> outcomes_;
};

auto IsStorageError() { return Optional(testing::Property(&QMTError::code, 104)); }

// The expected values were computed apart from this code. If one changes, so do the names of
// everything that devices have stored.
TEST_F(QMTClientTest, IdentifiersMatchKnownAnswers) {
  storeInstallationItem("0f8fad5b-d9cb-469f-a165-70867728950e");
  const auto client = clientFor(std::nullopt);
  const auto config = client->config();
  EXPECT_EQ(client->installationId(), "52789D85-EDA8-4E54-B71D-0F4DFCD2C187");
  EXPECT_EQ(client->storageIdentifier(), "AB19D8FC-1DC7-40CC-B51E-B75AE4D92440");
  config->setConsumerId("");
  EXPECT_EQ(client->storageIdentifier(), "52FF3C9F-B147-4D42-BCEF-B9E7DE096016");

  config->setApplicationEnvironment("staging");
  config->setHostUrl("https://mpc.test");
  config->setConsumerId(kAlice);
  EXPECT_EQ(client->privateKeyId(), "57DBAF61-DBE6-4EB9-AAD2-BDB3DA9F863C.signingKey");
  EXPECT_EQ(client->webauthnStorageIdentifierForConsumerId(kAlice),
            "D8607570-C825-4F67-BAE3-02BE818B53FA");
}

TEST_F(QMTClientTest, FirstUsesAtOnceAgreeOnAnInstallationIdThatARestartFinds) {
  std::vector<std::future<std::optional<std::string>>> racers(4);
  for (auto& racer : racers) {
    racer = std::async(std::launch::async, [] { return clientFor(kAlice)->installationId(); });
  }
  for (auto& racer : racers) racer.wait();
  device_.restart();

  const auto id = clientFor(kAlice)->installationId();
  ASSERT_TRUE(id);
  for (auto& racer : racers) EXPECT_EQ(racer.get(), id);
}

TEST_F(QMTClientTest, AFailingKeychainGivesNoInstallationIdAndLosesNothing) {
  const auto client = enrolled(kAlice);
  const auto id = client->installationId();

  device_.faults().fail({.call = Call::kKeychainRead, .subject = "installationID"});
  EXPECT_EQ(clientFor(kAlice)->installationId(), std::nullopt);
  EXPECT_EQ(QMTInstanceRegistry::clientForInstallationId(*id), client);
  client->unbindWithCompletion(record());
  EXPECT_THAT(outcome(), IsStorageError());
  EXPECT_THAT(client->resetEnclave(), IsStorageError());

  device_.faults().clear();
  EXPECT_EQ(client->installationId(), id);
  EXPECT_TRUE(client->hasCryptographicKey());
}

TEST_F(QMTClientTest, ConfiguringSetsTheProcessWideLog) {
  int lines = 0;
  const auto client = clientFor(kAlice);
  EXPECT_THAT(log_.messages(LogLevel::kDebug),
              Contains(fmt::format("Configured ({})\n{}", client->storageIdentifier(),
                                   client->config()->description())));
  EXPECT_THAT(log_.messages(LogLevel::kInfo), Contains("Initialized " + client->versionString()));

  const auto withCallback = QMTConfig::create();
  withCallback->setLogFunction([&](LogLevel, const std::string&) { ++lines; });
  client->configure(withCallback);
  const auto without = QMTConfig::create();
  without->setLogLevel(LogLevel::kError);
  client->configure(without);
  QMTClient::logWithLevel(LogLevel::kWarn, "dropped");
  QMTClient::logWithLevel(LogLevel::kError, "written");
  EXPECT_EQ(lines, 1);

  EXPECT_THROW(client->configure(nullptr), std::invalid_argument);
  EXPECT_EQ(client->config(), without);
  EXPECT_EQ(globalConfig(), without);
}

TEST_F(QMTClientTest, EachConsumerHasOneSigningKeyAndNobodyHasNone) {
  EXPECT_EQ(clientFor("")->publicKeyBytes(), Bytes());
  EXPECT_EQ(clientFor(std::nullopt)->privateKey(), nullptr);
  EXPECT_EQ(device_.faults().count(Call::kCreateKey), 0);
  EXPECT_THAT(log_.messages(LogLevel::kError), IsEmpty());

  const auto key = clientFor(kAlice)->publicKeyBytes();
  EXPECT_THAT(key, Optional(testing::SizeIs(65)));
  device_.restart();
  EXPECT_EQ(clientFor(kAlice)->publicKeyBytes(), key);
  EXPECT_NE(clientFor(kBob)->publicKeyBytes(), key);

  for (const auto& [call, line] :
       {std::pair{Call::kExportPublicKey, "Failed to extract public key bytes: "},
        std::pair{Call::kFindKey, "Cannot generate public key - private key creation failed"}}) {
    device_.faults().fail(call);
    EXPECT_EQ(clientFor(kAlice)->publicKeyBytes(), std::nullopt);
    EXPECT_TRUE(log_.contains(line));
  }
}

TEST_F(QMTClientTest, UnbindingClearsTheStoreThatWasConfiguredAtTheCall) {
  const auto bob = enrolled(kBob);
  auto client = enrolled(kAlice);
  const auto key = client->privateKeyId();
  ASSERT_TRUE(client->publicKeyBytes());
  // Holds the work back until the consumer id has changed.
  client->setLowerApiQueue(platform::mainQueue());

  client->unbindWithCompletion(record());
  client->config()->setConsumerId(kBob);
  EXPECT_EQ(outcome(), std::nullopt);
  EXPECT_TRUE(bob->hasCryptographicKey());
  EXPECT_TRUE(bob->publicKeyBytes());
  EXPECT_FALSE(clientFor(kAlice)->hasCryptographicKey());
  EXPECT_FALSE(platform::enclave()->findKey(key, nullptr)) << "the signing key is kept";
}

TEST_F(QMTClientTest, UnbindingForAUserSwitchesToThatUser) {
  const auto bob = enrolled(kBob);
  const auto client = enrolled(kAlice);

  client->unbindForUser("bob", record());
  const auto refused = outcome();
  ASSERT_THAT(refused, IsStorageError());
  EXPECT_THAT(refused->message(), HasSubstr("got: 'bob'"));
  EXPECT_EQ(client->config()->consumerId(), kAlice);

  client->unbindForUser(kBob, record());
  EXPECT_EQ(outcome(), std::nullopt);
  EXPECT_EQ(client->config()->consumerId(), kBob);
  EXPECT_FALSE(bob->hasCryptographicKey());
  EXPECT_TRUE(clientFor(kAlice)->hasCryptographicKey());
}

TEST_F(QMTClientTest, AStoreThatCannotBeDeletedIsReportedAndStaysUsable) {
  const auto client = enrolled(kAlice);
  const auto key = client->publicKeyBytes();
  device_.faults().fail({.call = Call::kKeychainRemove, .subject = client->storageIdentifier()});

  client->unbindWithCompletion(record());
  EXPECT_THAT(outcome(), IsStorageError());
  EXPECT_THAT(client->resetEnclave(), IsStorageError());
  EXPECT_TRUE(client->hasCryptographicKey());
  EXPECT_EQ(client->publicKeyBytes(), key);
}

// The service knows the key that made the share, so a new one would fail there on every try.
TEST_F(QMTClientTest, TheLostSigningKeyOfAStoredShareIsNotReplaced) {
  const auto client = enrolled(kAlice);
  ASSERT_EQ(SecureEnclave::deletePrivateKey(client->privateKeyId()), platform::Status::kSuccess);
  EXPECT_FALSE(client->privateKey());
  EXPECT_FALSE(client->publicKeyBytes());
  EXPECT_EQ(platform::enclave()->findKey(client->privateKeyId(), nullptr).error(),
            platform::Status::kItemNotFound);

  client->unbindWithCompletion(record());
  EXPECT_EQ(outcome(), std::nullopt);
  EXPECT_TRUE(client->privateKey()) << "without a share a new enrolment needs one";
}

// A signing key that a storage failure kept from being made, or whose absence could not be told
// from a share that needs the old one, is no reason to enrol again: the next try makes it.
TEST_F(QMTClientTest, ASigningKeyThatAFailureKeptFromBeingMadeSaysTryAgain) {
  const auto client = clientFor(kAlice);
  const std::pair<const char*, Fault> failures[] = {
      {"making the key", {.call = Call::kCreateKey, .times = 1}},
      {"reading the store",
       {.call = Call::kKeychainRead, .subject = client->storageIdentifier(), .times = 1}},
  };
  for (const auto& [failed, fault] : failures) {
    SCOPED_TRACE(failed);
    const ClientIdentity identity = ClientIdentity::of(*client);
    device_.faults().fail(fault);
    const auto signature = identity.signMessageSecure(Bytes(32, 1));
    ASSERT_FALSE(signature);
    EXPECT_EQ(signature.error().code(), 104) << signature.error().message();
    EXPECT_THAT(signature.error().message(), testing::Not(HasSubstr("Re-enrollment")));
    EXPECT_FALSE(platform::enclave()->findKey(client->privateKeyId(), nullptr));
  }
  EXPECT_TRUE(ClientIdentity::of(*client).signMessageSecure(Bytes(32, 1)));
}

// A signer that read the installation id before a reset, or could not read it, makes no key under
// a tag that no store of the device will name again.
TEST_F(QMTClientTest, NoSigningKeyIsMadeForAnInstallationTheDeviceDoesNotHold) {
  const auto client = clientFor(kAlice);
  const struct {
    const char* signer;
    std::function<ClientIdentity()> identity;
  } signers[] = {
      {"taken before a reset",
       [&] {
         ClientIdentity before = ClientIdentity::of(*client);
         EXPECT_EQ(client->resetEnclave(), std::nullopt);
         return before;
       }},
      {"without an installation id",
       [&] {
         device_.faults().fail({.call = Call::kKeychainRead, .subject = "installationID"});
         ClientIdentity without = ClientIdentity::of(*client);
         device_.faults().clear();
         return without;
       }},
  };
  for (const auto& [signer, identityOf] : signers) {
    SCOPED_TRACE(signer);
    const ClientIdentity identity = identityOf();
    const int made = device_.faults().count(Call::kCreateKey);
    const auto signature = identity.signMessageSecure(Bytes(32, 1));
    ASSERT_FALSE(signature);
    EXPECT_EQ(signature.error().code(), 104);
    EXPECT_THAT(signature.error().message(), HasSubstr("try again"));
    EXPECT_EQ(device_.faults().count(Call::kCreateKey), made);
    EXPECT_EQ(platform::enclave()->findKey(identity.privateKeyId(), nullptr).error(),
              platform::Status::kItemNotFound);
  }
}

// Routine lines of the enclave stay out of the system log unless the host asks for them.
TEST_F(QMTClientTest, TheEnclavesLinesFollowTheHostsLevel) {
  const auto lines = [&] {
    std::vector<std::string> found;
    for (const auto& line : device_.systemLog()) {
      if (line.contains("not found, generating") || line.contains("Error deleting")) {
        found.push_back(line);
      }
    }
    return found;
  };
  const auto client = clientFor(kAlice);
  client->config()->setLogLevel(LogLevel::kInfo);
  client->configure(client->config());
  ASSERT_TRUE(client->privateKey());
  std::ignore = SecureEnclave::deletePrivateKey("no such key");
  EXPECT_THAT(lines(), IsEmpty());

  client->config()->setLogLevel(LogLevel::kDebug);
  client->configure(client->config());
  ASSERT_TRUE(clientFor(kBob)->privateKey());
  std::ignore = SecureEnclave::deletePrivateKey("no such key");
  EXPECT_EQ(lines().size(), 2);
}

TEST_F(QMTClientTest, AResetLeavesNothingUnderTheOldIdentifiers) {
  const auto client = enrolled(kAlice);
  ASSERT_TRUE(client->privateKey());
  const auto installation = client->installationId();
  const auto store = *Uuid::parse(client->storageIdentifier());
  const auto tag = client->privateKeyId();

  EXPECT_EQ(client->resetEnclave(), std::nullopt);
  EXPECT_EQ(client->resetEnclave(), std::nullopt);
  EXPECT_NE(client->installationId(), installation);
  EXPECT_FALSE(SecureEnclave::sharedInstance()->bioProtectedExistsWithKey(store));
  EXPECT_FALSE(platform::enclave()->findKey(tag, nullptr));
}

}  // namespace
}  // namespace qmt::test
