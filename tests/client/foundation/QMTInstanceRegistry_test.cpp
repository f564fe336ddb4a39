#include <future>

#include "base/bytes.h"
#include "base/digest.h"
#include "base/p256.h"
#include "base/text.h"
#include "client/foundation/SigningScope.h"
#include "client/foundation/coreBuffers.h"
#include "tests/client/foundation/ClientTest.h"

namespace qmt::test {
namespace {

using namespace std::chrono_literals;
using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;
using Registry = QMTInstanceRegistry;

using RegistryTest = ClientTest;

TEST_F(RegistryTest, TheLastClientIsKeptUntilEveryRegistrationIsUndone) {
  auto first = clientFor(kAlice);
  const std::string id = *first->installationId();
  const std::weak_ptr<QMTClient> last = clientFor(kBob);
  first.reset();

  device_.advance(99ms);
  EXPECT_FALSE(log_.contains("Delayed unregistration"));
  device_.advance(1ms);
  EXPECT_TRUE(log_.contains("decremented refCount to 1 for " + id));
  ASSERT_FALSE(last.expired());
  EXPECT_EQ(Registry::clientForInstallationId(ascii_lower(id)), last.lock());

  Registry::unregisterClientWithInstallationIdDelayed(id);
  device_.advance(100ms);
  EXPECT_TRUE(last.expired());
  EXPECT_EQ(Registry::registeredClientCount(), 0);
  device_.advance(100ms);
  EXPECT_TRUE(log_.contains("no reference count for " + id));
}

TEST_F(RegistryTest, AClientFromBeforeAResetTakesNoNewerEntryWithIt) {
  auto old = clientFor(kAlice);
  Registry::unregisterClientWithInstallationId(*old->installationId());
  EXPECT_EQ(Registry::registeredClientCount(), 0);
  ASSERT_EQ(old->resetEnclave(), std::nullopt);
  const auto fresh = clientFor(kAlice);

  old.reset();
  device_.advance(100ms);
  EXPECT_EQ(Registry::clientForInstallationId(*fresh->installationId()), fresh);
}

TEST_F(RegistryTest, ATransactionEndsOnce) {
  struct Tidy : QMTClient {
    Tidy() : QMTClient(configFor(kAlice)) {}
    bool cleanup() override { return ++cleanups > 0; }
    int cleanups = 0;
  };
  const auto client = std::make_shared<Tidy>();
  const auto begin = [&](auto id) { return *Registry::beginTransactionalRegistration(client, id); };
  EXPECT_FALSE(Registry::beginTransactionalRegistration(client, ""));
  EXPECT_FALSE(Registry::beginTransactionalRegistration(nullptr, "a"));

  const auto committed = begin("a"), second = begin("a"), alone = begin("b"), cleared = begin("c");
  Registry::commitTransactionalRegistration(committed);
  Registry::clearAllStateForInstallationId("c");
  for (const auto& transaction : {committed, second, second, alone, cleared}) {
    Registry::rollbackTransactionalRegistration(transaction);
  }
  EXPECT_EQ(client->cleanups, 2);
  EXPECT_EQ(Registry::clientForInstallationId("a"), client);
  EXPECT_EQ(Registry::registeredClientCount(), 1);
}

TEST_F(RegistryTest, HostCodeThatItRunsMayCallBackIn) {
  std::size_t seen = 0;
  Registry::registerClient(clientFor(kAlice), "other");
  QMTClient::setLogFunction([&](auto, auto) { seen += Registry::registeredClientCount(); });
  std::shared_ptr<void> onRelease(nullptr, [](void*) { Registry::clearAllClients(); });
  auto config = configFor(kAlice);
  config->setTimestampFormatter([onRelease = std::move(onRelease)](auto) { return ""; });
  QMTClient::create(std::move(config));

  clientFor(kBob);  // releases the client before it, and with it the formatter
  EXPECT_GT(seen, 0);
  EXPECT_EQ(Registry::registeredClientCount(), 0);
  QMTClient::setLogFunction(nullptr);
}

class SigningTest : public ClientTest {
 protected:
  struct Answer {
    Bytes signature;
    std::string error;
  };

  // Asks as the core does.
  Answer sign(const std::optional<std::string>& installationId) const {
    const std::string id = ascii_lower(installationId.value_or(""));
    const GenCredentialsInfo credentials{.installation_id = installationId ? id.c_str() : nullptr};
    const GenBuffer host{}, digest = bufferOf(digest_);
    CBasicDataResult result = sign_message_enclave(&credentials, &host, &digest);
    Answer answer{to_bytes(viewOf(result.data)), std::string(text_of(viewOf(result.error)))};
    for (GenBuffer* buffer : {&result.data, &result.error, &result.data, &result.error}) {
      buffer_free(buffer);
    }
    EXPECT_NE(answer.signature.empty(), answer.error.empty());
    return answer;
  }

  bool signedBy(const Answer& answer, const QMTClient& client) const {
    return p256::PublicKey::from_x963(*client.publicKeyBytes())
        ->verify_digest(digest_, answer.signature);
  }

  const std::array<std::uint8_t, 32> digest_ = sha256(bytes_of("request"));
};

TEST_F(SigningTest, TheCallingClientSignsAndOtherwiseTheLastOne) {
  const auto alice = clientFor(kAlice);
  const auto bob = clientFor(kBob);
  const auto id = alice->installationId();
  {
    const auto shared = configFor(kAlice);
    const ClientIdentity caller(*shared);
    const SigningScope scope(caller);
    shared->setConsumerId(kBob);
    EXPECT_TRUE(signedBy(sign(id), *alice));
    EXPECT_TRUE(signedBy(std::async(std::launch::async, [&] { return sign(id); }).get(), *bob));
    EXPECT_THAT(sign(kBob).error, EndsWith("re-enrollment required"));
  }
  EXPECT_TRUE(signedBy(sign(id), *bob));
}

// A lookup made by the signing callback, outside any start call of the client's own.
TEST_F(SigningTest, AClientIsFoundUnderTheInstallationIdThatItReadLast) {
  const auto id = clientFor(kBob)->installationId();
  Registry::clearAllClients();
  device_.faults().fail({.call = Call::kKeychainRead, .subject = "installationID"});
  const auto alice = clientFor(kAlice);
  EXPECT_TRUE(log_.contains("The installation ID cannot be read now"));
  EXPECT_FALSE(log_.contains("Invalid client"));
  EXPECT_THAT(sign(id).error, EndsWith("re-enrollment required"));

  device_.faults().clear();
  ASSERT_EQ(alice->installationId(), id);
  EXPECT_TRUE(signedBy(sign(id), *alice));

  ASSERT_EQ(clientFor(kBob)->resetEnclave(), std::nullopt);
  const auto fresh = alice->installationId();
  ASSERT_NE(fresh, id);
  EXPECT_TRUE(signedBy(sign(fresh), *alice));
  device_.advance(100ms);
  EXPECT_EQ(Registry::clientForInstallationId(*id), nullptr);
  EXPECT_EQ(Registry::clientForInstallationId(*fresh), alice);
}

TEST_F(SigningTest, TheCallingClientSignsForItsInstallationWhateverIsRegistered) {
  const auto alice = clientFor(kAlice);
  const auto id = alice->installationId();
  const ClientIdentity caller(*alice->config());
  Registry::clearAllClients();
  {
    const SigningScope scope(caller);
    EXPECT_TRUE(signedBy(sign(id), *alice));
    EXPECT_THAT(sign(kBob).error, EndsWith("re-enrollment required"));
  }
  EXPECT_THAT(sign(id).error, EndsWith("re-enrollment required"));
}

TEST_F(SigningTest, FailuresComeBackAsText) {
  const auto id = clientFor("")->installationId();
  EXPECT_THAT(sign(id).error, EndsWith("QMT Error\nPrivate key is NULL - Secure Enclave key "
                                       "generation failed. Re-enrollment required."));
  EXPECT_THAT(sign(std::nullopt).error,
              AllOf(StartsWith("Error (TID: "),
                    EndsWith("QMT Error\nClient state corrupted, re-enrollment required")));
  EXPECT_TRUE(log_.contains("QMTClient instance not found for installationId: <null>"));

  clientFor(kAlice);
  device_.faults().fail(Call::kSign);
  EXPECT_THAT(sign(id).error, HasSubstr("The cryptographic operation failed"));
}

TEST_F(SigningTest, AKeyIsProtectedExactlyWhenItsClientRequiresBiometrics) {
  device_.owner().refuse();
  const auto alice = clientFor(kAlice);
  alice->config()->setRequiresBiometrics(true);
  const auto id = alice->installationId();
  EXPECT_THAT(sign(id).error, HasSubstr("The cryptographic operation failed"));
  EXPECT_EQ(device_.owner().promptCount(), 1);

  const auto bob = clientFor(kBob);
  EXPECT_TRUE(signedBy(sign(id), *bob));
  EXPECT_EQ(device_.owner().promptCount(), 1);
}

}  // namespace
}  // namespace qmt::test
