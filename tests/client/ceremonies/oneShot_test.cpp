#include <future>

#include "client/ceremonies/ceremonies.h"
#include "tests/client/ceremonies/CeremonyTest.h"

namespace qmt::test {
namespace {

using testing::IsEmpty;

class OneShot : public CeremonyTest {
 protected:
  Answer retrieve() {
    return answerOf([&](auto done) { client->webauthnRetrieve(done); });
  }
};

TEST_F(OneShot, EveryGetVerifiesRefreshesTheShareAndSurvivesARestart) {
  const Answer nothing = retrieve();
  EXPECT_FALSE(nothing.result || nothing.error);

  const Answer created =
      answerOf([&](auto done) { client->webauthnCreate(creationOptions(), done); });
  const auto credential = credentialOf(created);
  EXPECT_FALSE(created.atOnce || created.metadata || created.error);
  EXPECT_EQ(retrieve().result, created.result);
  EXPECT_TRUE(log.contains("POST-COMMIT VERIFICATION SUCCESS"));
  EXPECT_EQ(platform::UserDefaults().text(*client->installationId() + ".identityId"), kAlice);

  std::uint32_t counter = verified(credential, get()).counter;
  for (int i = 0; i < 2; ++i) {
    device.restart();
    client = FIDO2Client::create(config);
    const auto before = shareOf();
    const Answer got = answerOf([&](auto done) { client->webauthnGet(requestOptions(), done); });
    EXPECT_EQ(verified(credential, got).counter, ++counter);
    EXPECT_FALSE(verified(credential, got).user_verified);
    EXPECT_NE(shareOf(), before);
    EXPECT_EQ(retrieve().result, got.result);
  }
  EXPECT_THAT(log.messages(LogLevel::kError), IsEmpty());

  // The core's work, the signing of its requests and the store's cryptography never hold up the
  // main queue, which runs on this thread.
  for (const Call call : {Call::kSign, Call::kEncrypt, Call::kDecrypt}) {
    EXPECT_GT(device.faults().count(call), 0);
    EXPECT_EQ(device.faults().countOn(std::this_thread::get_id(), call), 0);
  }
}

TEST_F(OneShot, AStoreThatCannotBeNamedFailsOnTheMainQueue) {
  device.faults().fail({.call = Call::kKeychainRead, .subject = "installationID"});
  const Answer got = answerOf([&](auto done) { client->webauthnGet(requestOptions(), done); });
  EXPECT_THAT(got, FailsWith(104, "The installation id is unavailable"));
  EXPECT_FALSE(got.atOnce);
}

TEST_F(OneShot, APairingTokenKeepsTheOptionsAndReachesTheServiceQuotedButNotTheLog) {
  Json options = creationOptions();
  options["authenticatorSelection"] = {{"userVerification", "required"},
                                       {"residentKey", "discouraged"}};
  struct Case {
    ceremonies::Text token;
    const char* userVerification;
    Json sent;
  };
  for (const Case& c : {Case{std::nullopt, "discouraged", nullptr}, Case{"", "required", nullptr},
                        Case{"t0k\"en-secret", "required", "\"t0k\"en-secret\""}}) {
    SCOPED_TRACE(c.token.value_or("no token"));
    const auto credential = credentialOf(answerOf([&](auto done) {
      complete(ceremonies::internal_webauthnCreate(client, options, c.token),
               ResultCompletion(done));
    }));
    Json metadata = twoParty.last_request()["metadata"];
    EXPECT_EQ(metadata["_wpt"], c.sent);
    Json& selection = metadata["_webauthn"]["authenticatorSelection"];
    EXPECT_EQ(selection["userVerification"], c.userVerification);
    EXPECT_EQ(selection["residentKey"], "discouraged");

    const Answer got = answerOf([&](auto done) {
      complete(ceremonies::internal_webauthnGet(client, requestOptions(), c.token),
               ResultCompletion(done));
    });
    EXPECT_EQ(twoParty.last_request()["metadata"]["_wpt"], c.sent);
    EXPECT_EQ(verified(credential, got).user_verified, !c.sent.is_null());
  }
  EXPECT_FALSE(log.contains("en-secret"));
}

TEST_F(OneShot, AFailedGetLeavesTheShareAndTheNextGetSucceeds) {
  config->setRequiresBiometrics(true);
  const auto credential = enrol();
  const auto replyWith = [this](std::string body) {
    return [this, body] {
      scriptNextRound([this, body](const ServedRequest& request) {
        twoParty.serve(request);
        return ServedReply{200, body};
      });
    };
  };
  std::promise<void> timedOut;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"time-out",
       [&] {
         const auto impatient = makeConfig({{"request_timeout_ms", 500}});
         client->setMpcNetworkClient(MPCNetworkClient::create(impatient));
         scriptNextRound([released = timedOut.get_future().share()](const ServedRequest&) {
           released.wait();
           return ServedReply();
         });
       },
       1, "MPC round failed"},
      {"lost reply", [&] { device.faults().fail(Call::kHttpReply); }, 1, "MPC round failed"},
      {"status 500", [&] { failNextRound(); }, 1, "MPC round HTTP error: 500"},
      {"array", replyWith("[1]"), 0, ""},
      {"garbage", replyWith("<html>"), 0, "Failed to parse response"},
      {"tampered",
       [&] {
         twoParty.tamper_with_next_response(
             [](Json& response) { response["message"]["sid"]["message_num"] = 7; });
       },
       0, "Received SID from server is invalid"},
      {"refused prompt",
       [&] {
         device.advance(std::chrono::minutes(1));
         device.owner().refuse();
       },
       103, ""},
      {"prompt refused before the end step",
       [&] {
         scriptNextRound([this](const ServedRequest& request) {
           device.clock().advance(std::chrono::minutes(1));
           device.owner().refuse();
           return twoParty.serve(request);
         });
       },
       103, ""},
      {"keychain write", [&] { device.faults().fail(Call::kKeychainUpdate); }, 104, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = shareOf();
    c.arrange();
    const Answer failed = get();
    EXPECT_THAT(failed, FailsWith(c.code, c.text));
    EXPECT_FALSE(failed.result || failed.atOnce);

    if (&c == cases) timedOut.set_value();
    client->setMpcNetworkClient(nullptr);
    device.faults().clear();
    device.owner().approve();
    EXPECT_EQ(shareOf(), before);
    EXPECT_NO_THROW(verified(credential, get()));
  }
}

TEST_F(OneShot, ACreateFailsWithItsStoreButNotWithItsSideEntries) {
  device.faults().fail({.call = Call::kKeychainAdd, .subject = client->storageIdentifier()});
  const Answer failed =
      answerOf([&](auto done) { client->webauthnCreate(creationOptions(), done); });
  EXPECT_THAT(failed, FailsWith(104, ""));
  EXPECT_FALSE(failed.result || shareOf() || retrieve().result);

  device.faults().clear();
  device.faults().fail({.subject = client->webauthnStorageIdentifierForConsumerId(kAlice)});
  device.faults().fail({.call = Call::kKeychainRead, .subject = "A11CE000"});
  const auto credential = enrol();
  EXPECT_TRUE(log.contains("Failed to store separate WebAuthn credentials"));
  EXPECT_TRUE(log.contains("Failed to retrieve EncryptedStorage"));
  EXPECT_NO_THROW(verified(credential, get()));
}

TEST_F(OneShot, ACredentialThatAttestsAnotherKeyIsNeitherStoredNorReturned) {
  twoParty.answer_next_with(TwoPartyService::Fault::kOwnKey);
  const Answer refused =
      answerOf([&](auto done) { client->webauthnCreate(creationOptions(), done); });
  EXPECT_THAT(refused, FailsWith(0,
                                 "Attested credential refused: a public key other than the "
                                 "device's"));
  EXPECT_FALSE(refused.result || shareOf() || retrieve().result);
  EXPECT_NO_THROW(verified(enrol(), get()));
}

TEST_F(OneShot, GetsIssuedAtOnceEachUseTheShareThatTheOneBeforeStored) {
  config->setRequiresBiometrics(true);
  const auto credential = enrol();
  const std::uint32_t first = verified(credential, get()).counter + 1;
  const auto other = FIDO2Client::create(config->copy());

  std::vector<Pending<>> gets;
  for (const auto& each : {client, other, client}) {
    gets.emplace_back([&](auto done) { each->webauthnGet(requestOptions(), done); });
    gets.emplace_back([&](auto done) {
      each->webauthnGetWithCustomNetworking(
          requestOptions(),
          [&](Bytes request, NetworkingReply reply) { reply(round(request), {}); }, done);
    });
  }
  for (std::uint32_t i = 0; i < gets.size(); ++i) {
    EXPECT_EQ(verified(credential, gets[i].wait(device)).counter, first + i);
  }
}

TEST_F(OneShot, UsersCalledForFromManyThreadsKeepTheirOwnStoresAndKeys) {
  const std::map<std::string, AttestedCredential> credentials{{kAlice, enrol(kAlice)},
                                                              {kBob, enrol(kBob)}};
  std::vector<std::pair<std::string, std::future<Pending<>>>> gets;
  for (const std::string& user : {kAlice, kBob, kAlice, kBob, kBob, kAlice}) {
    gets.emplace_back(
        user, std::async(std::launch::async, [this, user] {
          return Pending<>([&](auto done) { client->webauthnGet(user, requestOptions(), done); });
        }));
  }
  for (auto& [user, pending] : gets) {
    EXPECT_NO_THROW(verified(credentials.at(user), pending.get().wait(device)));
  }
  for (const auto& [user, credential] : credentials) {
    const Answer got = get(user);
    EXPECT_NO_THROW(verified(credential, got));
    config->setConsumerId(std::nullopt);
    EXPECT_EQ(answerOf([&](auto done) { client->webauthnRetrieveForUser(user, done); }).result,
              got.result);
    EXPECT_EQ(config->consumerId(), user);
  }
}

TEST_F(OneShot, ACeremonyOutlivesTheHostsReferenceAndItsCompletionMayStartTheNext) {
  const auto credential = enrol();
  const auto successor = FIDO2Client::create(config);
  const Pending<> second([&](auto done) {
    std::exchange(client, nullptr)
        ->webauthnGet(requestOptions(), [=](std::optional<Json> first, auto, auto) {
          EXPECT_TRUE(first);
          successor->webauthnGet(requestOptions(), done);
        });
  });
  EXPECT_NO_THROW(verified(credential, second.wait(device)));
}

TEST_F(OneShot, AUserIdThatIsNoUuidFailsAtOnceAndTheConsumerIdStays) {
  const auto backend = RelyingParty::create(*config);
  const auto expectRefusal = [&](const auto& answer, int code) {
    EXPECT_THAT(answer, FailsWith(code, "must be empty or a valid UUID, got: 'bob'"));
    EXPECT_TRUE(answer.atOnce);
    EXPECT_EQ(config->consumerId(), kAlice);
  };
  const Json options = Json::object();
  const std::function<void(ResultCompletion)> calls[] = {
      [&](auto done) { client->webauthnCreate("bob", options, done); },
      [&](auto done) { client->webauthnGet("bob", options, done); },
      [&](auto done) { client->webauthnRetrieveForUser("bob", done); },
      [&](auto done) {
        client->webauthnCreateWithNetworkSeparation("bob", options, backend, done);
      },
      [&](auto done) { client->webauthnGetWithNetworkSeparation("bob", options, backend, done); },
  };
  for (const auto& call : calls) expectRefusal(answerOf(call), 0);
  expectRefusal(answerOf<CreateStarted>(
                    [&](auto done) { client->webauthnCreateStart("bob", options, done); }),
                0);
  expectRefusal(
      answerOf<GetStarted>([&](auto done) { client->webauthnGetStart("bob", options, done); }), 0);
  expectRefusal(statusOf([&](auto done) { client->unbindForUser("bob", done); }), 104);
}

}  // namespace
}  // namespace qmt::test
