#include <mutex>
#include <set>

#include <gmock/gmock.h>

#include <qmt/RelyingParty.h>

#include "base/json.h"
#include "base/text.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/logValues.h"
#include "tests/support/client/CapturedLog.h"
#include "tests/support/device/TestDevice.h"
#include "tests/support/services/LoopbackServer.h"

namespace qmt {
namespace {

using testing::EndsWith;
using Text = RelyingParty::Text;
// Compares without regard to the order of members.
using Unordered = nlohmann::json;
using Request = std::function<void(RelyingParty&, JSONCompletion)>;

constexpr const char* kApplication = "0A0A0A0A-0000-4000-8000-00000000000A";
constexpr const char* kAnn = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kBob = "bbbbbbbb-0000-4000-8000-000000000002";

Json credential() { return {{"id", "i+d="}, {"rawId", "r/aw=="}}; }

template <class Method, class... Args>
Request request(Method method, Args... args) {
  return [=](RelyingParty& party, JSONCompletion done) { (party.*method)(args..., done); };
}

// Every request, for the user "ann".
const Request kMpcStart = request(&RelyingParty::authenticationStart, "ann", "cred");
const Request kMpcRegister = request(&RelyingParty::createIdentityThenRegistrationStart, "ann");
const Request kMpcFinish =
    request(&RelyingParty::registrationFinishAuthenticationStart, "ann", credential());
const Request kVntRegister = request(&RelyingParty::vntRegistrationStart, "ann");
const Request kVntAdd =
    request(&RelyingParty::vntRegistrationStartForExistingIdentity, "ann", "given", "chained");
const Request kVntFinish = request(&RelyingParty::vntRegistrationFinish, credential(), "ann");
const Request kVntStart = request(&RelyingParty::vntAuthenticationStart, "ann", "cred");
const Request kVntAssert = request(&RelyingParty::vntAuthenticationFinish, "ann", credential());
const Request kBootstrap = request(&RelyingParty::checkServerCredentialState, "ann");
const Request kDetails = request(&RelyingParty::getRemoteEnrollmentDetails, "ann", "");

class RelyingPartyTest : public testing::Test {
 protected:
  struct Answer {
    std::optional<Json> reply;
    std::optional<QMTError> error;
    bool atOnce = false;
  };

  RelyingPartyTest() {
    config_->setAuthenticationHostUrl(server_.url());
    config_->setApplicationId(kApplication);
    config_->setApiKey(kApplication);
    party_ = RelyingParty::create(*config_);
  }

  Answer ask(const Request& send, std::string reply = "{}", int status = 200) {
    {
      const std::lock_guard lock(mutex_);
      reply_ = {.status = status, .body = std::move(reply)};
      received_ = {};
    }
    Answer answer;
    int completions = 0;
    send(*party_, [&](std::optional<Json> json, std::optional<QMTError> error) {
      ++completions;
      answer = {std::move(json), std::move(error)};
    });
    const bool atOnce = completions == 1;
    device_.settle();
    EXPECT_EQ(completions, 1);
    EXPECT_NE(answer.reply.has_value(), answer.error.has_value());
    answer.atOnce = atOnce;
    return answer;
  }
  test::ServedRequest received() {
    const std::lock_guard lock(mutex_);
    return received_;
  }
  Unordered bodyOf(const Request& send) {
    ask(send);
    return Unordered::parse(received().body);
  }

  std::mutex mutex_;
  test::ServedReply reply_;
  test::ServedRequest received_;
  test::LoopbackServer server_{[this](const test::ServedRequest& request) {
    const std::lock_guard lock(mutex_);
    received_ = request;
    return reply_;
  }};
  test::TestDevice device_{{.appIdentifierPrefix = "TEAM123456."}};
  test::CapturedLog log_;
  std::shared_ptr<QMTConfig> config_ = QMTConfig::create();
  std::shared_ptr<RelyingParty> party_;
};

TEST_F(RelyingPartyTest, EveryEndpointSendsExactlyItsMembers) {
  config_->setApplicationEnvironment("staging");
  config_->setMetadata({{"k", "v"}});
  party_ = RelyingParty::create(*config_, /*usePasskeys=*/true);

  using Members = std::vector<Unordered>;
  const Unordered bundle = {{"bundle_identifier", "TEAM123456.com.example.host"}};
  const Unordered identity = {{"identity_id", kAnn}};
  const Unordered extras = {{"environment", "staging"}, {"use_origin", "true"}};
  const Unordered named = {{"credential_id", "cred"}};
  const Unordered sent = {{"credential", {{"id", "i+d="}, {"rawId", "r/aw=="}}}};
  const auto chain = [](const Unordered& id) {
    return Unordered{{"chain_handoff", "internal"}, {"chain_credential_id", id}};
  };
  const std::tuple<Request, std::string, Members> cases[] = {
      {kMpcStart, "webauthn/authentication/start", {extras, bundle, identity, named}},
      {kMpcRegister,
       "webauthn/registration/create-identity-then-start",
       {extras, bundle, identity}},
      {kVntRegister,
       "passkey/registration/create-identity-then-start",
       {extras, bundle, chain(nullptr)}},
      {kVntAdd,
       "passkey/registration/create-identity-then-start",
       {extras, {{"identity_id", "given"}}, chain("chained")}},
      {kVntFinish, "passkey/registration/finish", {extras, bundle, sent}},
      {kVntStart, "passkey/authentication/start", {extras, bundle, identity, named, chain("")}},
      {kMpcFinish,
       "webauthn/registration/finish-then-authentication-start",
       {extras, bundle, identity, sent}},
      // Now with the id of the credential that was just registered.
      {kVntStart, "passkey/authentication/start", {extras, bundle, identity, named, chain("r_aw")}},
      {kVntAssert, "passkey/authentication/finish", {identity, sent}},
      {kBootstrap, "passkey/bootstrap/start", {extras, identity}},
      {kDetails, "v1/enrollment-details", {extras}},
  };
  party_->setIdentityID(kAnn, "ann");
  std::set<std::string> traceIds;
  for (const auto& [send, path, members] : cases) {
    Unordered expected = {{"customer_defined_identifier", "ann"},
                          {"application_id", kApplication},
                          {"metadata", {{"k", "v"}}}};
    for (const Unordered& some : members) expected.update(some);
    EXPECT_EQ(bodyOf(send), expected) << path;
    EXPECT_EQ(received().path, "/api/" + path);
    EXPECT_EQ(received().headers["x-trace-id"].size(), 36U);
    traceIds.insert(received().headers["x-trace-id"]);
  }
  EXPECT_EQ(traceIds.size(), std::size(cases));
}

TEST_F(RelyingPartyTest, TakesItsSettingsOnceAndKeepsABodysOwnApplicationId) {
  config_->setApplicationEnvironment("staging");
  config_->setHeaders({{"X-Custom", "yes"}});
  config_->setRequestTimeoutMS(4500);
  party_ = RelyingParty::create(*config_);
  config_->setApplicationEnvironment("later");
  config_->setRequestTimeoutMS(0);
  EXPECT_EQ(party_->networkClient()->requestTimeout().count(), 4.5);
  EXPECT_EQ(RelyingParty::create(*config_)->networkClient()->requestTimeout().count(), 30);

  const Json own = {{"application_id", "own"}, {"environment", "own"}};
  EXPECT_EQ(bodyOf(request(&RelyingParty::makePostRequest, "any", own, "trace")),
            (Unordered{{"application_id", "own"}, {"environment", "staging"}}));
  EXPECT_EQ(received().headers["x-custom"], "yes");

  party_ = RelyingParty::create(server_.url(), kBob, kAnn);
  EXPECT_EQ(bodyOf(request(&RelyingParty::makePostRequest, "any", Json(), "trace")),
            (Unordered{{"application_id", "AAAAAAAA-0000-4000-8000-000000000001"}}));
  EXPECT_EQ(received().headers["authorization"], "Bearer BBBBBBBB-0000-4000-8000-000000000002");
}

TEST_F(RelyingPartyTest, MissingCredentialFailsAtOnceAndSendsNothing) {
  const Json nameless = {{"type", "public-key"}};
  const std::pair<Request, int> cases[] = {
      {request(&RelyingParty::authenticationStart, "ann", ""), 1051},
      {request(&RelyingParty::vntRegistrationFinish, nameless, "ann"), 0},
      {request(&RelyingParty::vntAuthenticationFinish, "ann", nameless), 0},
  };
  for (const auto& [send, code] : cases) {
    const Answer answer = ask(send);
    EXPECT_TRUE(answer.atOnce);
    EXPECT_EQ(answer.error.value().code(), code);
    EXPECT_EQ(received().path, "");
  }
}

TEST_F(RelyingPartyTest, OnlySomeRepliesNameTheIdentityAndNoShapeOfReplyHarms) {
  const std::pair<Request, bool> cases[] = {
      {kMpcStart, true},   {kMpcRegister, true}, {kMpcFinish, true}, {kVntRegister, true},
      {kVntFinish, true},  {kVntStart, true},    {kVntAdd, false},   {kVntAssert, false},
      {kBootstrap, false}, {kDetails, false},
  };
  for (const auto& [send, adopts] : cases) {
    party_->unbind();
    RelyingParty::clearIdentityMapping("ann");
    const Answer failed = ask(send, R"({"identity_id":"X","message":"User not found"})", 404);
    SCOPED_TRACE(received().path);
    EXPECT_EQ(failed.error.value().code(), 1);
    EXPECT_FALSE(party_->credentialID() || party_->passkeyCredentialID());
    for (const char* odd :
         {"[1]", R"({"identity_id":"","ccr":[],"rcr":7,"message":{},"token":1})",
          R"({"identity_id":7,"ccr":{"publicKey":"x"},"rcr":{"publicKey":[]}})"}) {
      ask(send, odd);
    }
    EXPECT_FALSE(party_->identityID() || party_->publicKey());

    ask(send, json::dump({{"identity_id", ascii_upper(kAnn)}}));
    const Text expected = adopts ? Text(kAnn) : Text();
    EXPECT_EQ(party_->identityID(), expected);
    EXPECT_EQ(RelyingParty::lookupIdentityMapping("ann"), expected);
    EXPECT_FALSE(party_->identityIDForUser("bob"));
  }
}

// An identity id that the user cannot take on: a reply before the share fails, one after it
// leaves the user with the identity id that they had.
TEST_F(RelyingPartyTest, NoReplyHandsTheUserAnIdentityThatWouldStrandAShare) {
  const std::pair<Request, bool> endpoints[] = {
      {kMpcRegister, true}, {kVntRegister, true}, {kMpcStart, false},
      {kMpcFinish, false},  {kVntFinish, false},  {kVntStart, false},
  };
  const std::string stranger = "cccccccc-0000-4000-8000-000000000003";
  const struct {
    std::string name, identityId;
    std::function<void()> arrange;
    std::string reason;
    int code = 0;  // of a refusal; 104 where the device's records could not be read
  } claims[] = {
      {"malformed", "ann\r\nQMT forged", [] {}, R"(is no UUID: 'ann\r\nQMT forged')"},
      {"another user's", kBob, [] { RelyingParty::storeIdentityMapping("bob", kBob); },
       "which another user of this device holds"},
      {"not the local one", stranger,
       [] {
         RelyingParty::storeIdentityMapping("ann", kAnn);
         CredentialManager::storeCredential("ann", CredentialType::kMpc);
       },
       "lives under " + std::string(kAnn)},
      {"unreadable markers", stranger,
       [this] {
         CredentialManager::storeCredential("ann", CredentialType::kMpc);
         device_.faults().fail({.call = test::Call::kDefaultsRead, .subject = "credential_ann_"});
       },
       "whose credentials this device cannot read now", 104},
  };
  for (const auto& [name, identityId, arrange, reason, code] : claims) {
    for (const auto& [send, fails] : endpoints) {
      device_.faults().clear();
      RelyingParty::clearIdentityMapping("ann");
      RelyingParty::clearIdentityMapping("bob");
      CredentialManager::removeAllCredentials("ann");
      party_->unbind();
      arrange();
      const Text before = RelyingParty::lookupIdentityMapping("ann");
      log_.clear();
      Json reply = json::parse(R"({"ccr":{"publicKey":{"user":{}}},"rcr":{"publicKey":{
          "allowCredentials":[{}]}}})")
                       .value();
      reply["identity_id"] = identityId;
      const Answer answer = ask(send, json::dump(reply));
      SCOPED_TRACE(name + " " + received().path);

      if (fails) {
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->code(), code);
        EXPECT_THAT(answer.error->message(), testing::HasSubstr(reason));
        EXPECT_FALSE(party_->publicKey());
      } else {
        EXPECT_TRUE(answer.reply) << answer.error->message();
        EXPECT_THAT(log_.messages(LogLevel::kWarn), testing::Contains(testing::HasSubstr(reason)));
      }
      EXPECT_EQ(RelyingParty::lookupIdentityMapping("ann"), before);
      EXPECT_NE(party_->identityID(), ascii_lower(identityId));
      EXPECT_FALSE(log_.contains("\r\nQMT forged"));
    }
  }
}

TEST_F(RelyingPartyTest, PasskeyStartsNeedTheirOptions) {
  const std::tuple<Request, std::string, std::string> cases[] = {
      {kVntRegister, R"({"ccr":{}})", "Challenge's Public Key was not found!"},
      {kVntRegister, R"({"ccr":{"publicKey":{}}})", "Public Key's user node was not found!"},
      {kVntRegister, R"({"ccr":{"publicKey":{"user":{}}}})", ""},
      {kVntAdd, R"({"rcr":{"publicKey":{}}})", "Challenge's Public Key was not found!"},
      {kVntAdd, R"({"ccr":{"publicKey":{}}})", ""},
      {kVntStart, R"({"ccr":{"publicKey":{}}})",
       "Public key not found in Relying Party Challenge!"},
      {kVntStart, R"({"rcr":{"publicKey":{"allowCredentials":[]}}})",
       "allowCredentials not found in Relying Party Challenge!"},
      {kVntStart, R"({"rcr":{"publicKey":{"allowCredentials":[{}]}}})", ""},
  };
  for (const auto& [send, reply, complaint] : cases) {
    SCOPED_TRACE(reply);
    const Answer answer = ask(send, reply);
    if (complaint.empty()) {
      EXPECT_EQ(answer.reply.value().dump(), reply);
    } else {
      EXPECT_THAT(answer.error.value().message(), EndsWith(complaint));
      EXPECT_EQ(answer.error->traceId(), received().headers["x-trace-id"]);
    }
  }
  EXPECT_FALSE(party_->publicKey());
}

TEST_F(RelyingPartyTest, KeepsTheCreationOptionsOfTheLastTwoPartyStart) {
  ask(kMpcRegister, R"({"ccr":{"publicKey":{"challenge":"c"}}})");
  EXPECT_EQ(party_->publicKey().value().dump(), R"({"challenge":"c"})");
  ask(kMpcRegister);
  EXPECT_FALSE(party_->publicKey());
}

TEST_F(RelyingPartyTest, PasskeyRegistrationFinishAddsTheLinkToItsReply) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"token":"s3cret","ccr":{"publicKey":{"a":1}},"rcr":{"publicKey":{"b":2}}})",
       R"({"pairingToken":"s3cret","linkedPublicKey":{"a":1}})"},
      {R"({"token":"","rcr":{"publicKey":{"b":2}}})", R"({"linkedPublicKey":{"b":2}})"},
      {"{}", "{}"},
  };
  for (const auto& [reply, added] : cases) {
    Unordered expected = Unordered::parse(reply);
    expected.update(Unordered::parse(added));
    expected["credentialID"] = "r_aw";
    EXPECT_EQ(Unordered(ask(kVntFinish, reply).reply.value()), expected);
  }
  EXPECT_FALSE(log_.contains("s3cret"));

  ask(request(&RelyingParty::vntRegistrationFinish, Json{{"id", "i+d="}}, "ann"));
  EXPECT_EQ(party_->passkeyCredentialID(), "i-d");
  EXPECT_EQ(RelyingParty::lookupPasskeyCredentialID("ann"), "i-d");
}

TEST_F(RelyingPartyTest, BootstrapReadsTheMessageAndThenTheMembers) {
  const struct {
    std::string reply;
    bool mpc;
    bool passkey;
    Unordered identityId = nullptr;
  } cases[] = {
      {R"({"message":"No Passkey Credentials: User not found","hasQMTCred":true})", false, false},
      {R"({"message":"identity not found","identity_id":"a"})", false, false},
      {R"({"message":"No Passkey Credentials"})", true, false},
      {R"({"message":"x: Credential not active","identity_id":"a"})", true, false},
      {R"({"message":"No active and valid credentials found"})", true, false},
      {R"({"message":"user not found","hasQMTCred":"true","hasVNTCred":1})", true, true},
      {R"({"hasQMTCred":[true],"hasVNTCred":"0","publicKey":{"user":{"id":"c"}}})", false, false,
       "c"},
      {R"({"hasQMTCred":true,"identity_id":"b","rcr":{"identity_id":"a"}})", false, false, "a"},
      {R"({"identity_id":"b","rcr":{"hasQMTCred":true,"identity_id":1,)"
       R"("publicKey":{"allowCredentials":[{}],"user":{"id":"c"}}}})",
       true, true, "b"},
  };
  for (const auto& [reply, mpc, passkey, identityId] : cases) {
    Unordered expected = {
        {"hasMpcCredential", mpc}, {"hasPasskeyCredential", passkey}, {"identityId", identityId}};
    if (reply.contains("rcr")) expected["rcr"] = Unordered::parse(reply)["rcr"];
    EXPECT_EQ(Unordered(ask(kBootstrap, reply).reply.value()), expected) << reply;
  }
}

TEST_F(RelyingPartyTest, IdsInMemoryServeOnlyTheUserTheyWereObtainedFor) {
  const auto bobRegisters = [&] {
    ask(request(&RelyingParty::registrationFinishAuthenticationStart, "bob", credential()),
        Json{{"identity_id", kBob}}.dump());
  };
  for (const std::string stored : {"", kAnn}) {
    if (!stored.empty()) {
      RelyingParty::storeIdentityMapping("ann", stored);
      RelyingParty::storeMpcCredentialID(stored, "ann");
      CredentialManager::storeCredential("ann", CredentialType::kMpc);
    }
    for (const Request& send :
         {kMpcStart, kMpcRegister, kMpcFinish, kVntAssert, kBootstrap, kVntStart}) {
      bobRegisters();
      EXPECT_EQ(bodyOf(send).value("identity_id", ""), stored) << received().path;
    }
    EXPECT_EQ(bodyOf(kVntStart)["chain_credential_id"], stored);
  }
  // A stored id outlives un-enrolment, which takes the credential away.
  CredentialManager::removeCredential("ann", CredentialType::kMpc);
  EXPECT_EQ(bodyOf(kVntStart)["chain_credential_id"], "");
  EXPECT_EQ(party_->credentialIDForUser("bob"), "r_aw");
  EXPECT_FALSE(party_->credentialIDForUser("ann"));

  // After unbinding an enrolment starts afresh, unless the host names an identity itself.
  party_->unbind();
  EXPECT_FALSE(bodyOf(kMpcRegister).contains("identity_id"));
  // With nothing in memory the credential is still named for a user who holds it.
  CredentialManager::storeCredential("ann", CredentialType::kMpc);
  EXPECT_EQ(bodyOf(kVntStart)["chain_credential_id"], kAnn);
  party_->setIdentityID("HOSTS");
  EXPECT_EQ(bodyOf(kMpcRegister)["identity_id"], "hosts");
}

TEST_F(RelyingPartyTest, ConsumerIdIsTheUsersOwnAndAlwaysAUuid) {
  RelyingParty::storeIdentityMapping("ann", "AAAAAAAA-0000-4000-8000-000000000001");
  RelyingParty::storeIdentityMapping("eve", "eve");
  EXPECT_EQ(party_->getConsumerIdForMPC("ann"), kAnn);
  EXPECT_FALSE(party_->getConsumerIdForMPC("bob"));
  EXPECT_THROW(party_->getConsumerIdForMPC("eve"), InvalidIdentityIdException);
  EXPECT_EQ(party_->identityID(), kAnn);

  // Memory answers until another identity is set.
  RelyingParty::storeIdentityMapping("ann", kBob);
  EXPECT_EQ(party_->getConsumerIdForMPC("ann"), kAnn);
  party_->setIdentityID(kAnn, "ann");
  EXPECT_EQ(party_->getConsumerIdForMPC("ann"), kBob);
}

// A mapping that a store from before holds, or a damaged one, is quoted where a line shows it.
TEST_F(RelyingPartyTest, AStoredMappingReachesTheLogOnlyEscaped) {
  const std::string forged = "ann\x1b[31m\r\nQMT [2026-01-01T00:00:00.000Z] forged";
  ASSERT_EQ(platform::UserDefaults().write("qmt_identity_mapping_ann", forged),
            platform::Status::kSuccess);
  log_.clear();
  EXPECT_EQ(RelyingParty::lookupIdentityMapping("ann"), forged);
  EXPECT_THROW(party_->getConsumerIdForMPC("ann"), InvalidIdentityIdException);
  ask(kVntStart);

  EXPECT_TRUE(log_.contains(R"(ann\u{1b}[31m\r\nQMT [2026-01-01T00:00:00.000Z] forged)"));
  for (const auto& entry : log_.entries()) {
    EXPECT_EQ(entry.line.find_first_of("\x1b\r"), std::string::npos) << entry.line;
    EXPECT_FALSE(entry.message.contains("\nQMT [")) << entry.line;
  }
}

// A reply of status 2xx that is no JSON fails with the parser's account of it, and none of its
// bytes reach the log unescaped.
TEST_F(RelyingPartyTest, AReplyThatIsNoJsonFailsAndIsQuoted) {
  for (const Request& send : {kBootstrap, kMpcStart}) {
    log_.clear();
    const Answer answer = ask(send, "\"\u2028QMT forged" + std::string(100'000, 'a'));
    SCOPED_TRACE(received().path);
    EXPECT_EQ(answer.error.value().code(), 1050);
    EXPECT_THAT(log_.messages(LogLevel::kError),
                testing::Contains(testing::StartsWith("JSON parsing failed: EOF while parsing")));
    for (const auto& entry : log_.entries()) {
      EXPECT_FALSE(entry.line.contains("\u2028")) << entry.line;
      EXPECT_LT(entry.line.size(), 3 * kQuotedCharacters);
    }
  }
}

TEST_F(RelyingPartyTest, StoredIdsOutliveUnbindingUntilTheyAreCleared) {
  RelyingParty::storeIdentityMapping("ann", kAnn);
  RelyingParty::storeMpcCredentialID("=m+p/c==", "ann");
  RelyingParty::storePasskeyCredentialID("==", "ann");
  party_->unbind();
  device_.restart();
  const platform::UserDefaults defaults;
  EXPECT_EQ(defaults.text("qmt_identity_mapping_ann"), kAnn);
  EXPECT_EQ(defaults.text("qmt_mpc_credential_ann"), "=m+p/c==");
  EXPECT_EQ(defaults.text("qmt_passkey_credential_ann"), "==");
  EXPECT_EQ(RelyingParty::lookupMpcCredentialID("ann"), "m-p_c");
  EXPECT_EQ(RelyingParty::lookupPasskeyCredentialID("ann"), "");
  EXPECT_EQ(RelyingParty::getUserIdForConsumerId(kAnn), "ann");
  EXPECT_FALSE(RelyingParty::getUserIdForConsumerId("AAAAAAAA-0000-4000-8000-000000000001"));

  RelyingParty::clearIdentityMapping("ann");
  EXPECT_THAT(*defaults.list("qmt_"), testing::IsEmpty());
}

}  // namespace
}  // namespace qmt
