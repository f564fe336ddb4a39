#include "client/foundation/CredentialManager.h"
#include "client/foundation/EnrollmentMapper.h"
#include "client/foundation/SecureEnclave.h"
#include "tests/client/ceremonies/TIRKTest.h"

namespace qmt::test {
namespace {

using enum EnrollmentState;

class TIRKState : public TIRKTest {
 protected:
  Json info(EnrollmentState state) {
    return client->normalizedEnrollmentInfoForUserId("alice", "id", "mpc", std::nullopt, state);
  }
  Answer checkAll(const std::string& userId, bool force) {
    return answerOf([&](auto done) { client->checkAllEnrollments(userId, force, done); });
  }
  std::optional<QMTError> verifyStorage(const std::string& userId) {
    return answerOf([&](const ResultCompletion& done) {
             client->verifyEnrollmentStorageForUser(userId, [done](bool verified, auto error) {
               EXPECT_NE(verified, error.has_value());
               done({}, {}, error);
             });
           })
        .error;
  }
  std::pair<EnrollmentState, bool> serverState(const std::string& userId) {
    std::pair<EnrollmentState, bool> stateAndFailure;
    answerOf([&](const ResultCompletion& done) {
      client->getServerCredentialState(userId, [&, done](EnrollmentState state, auto error) {
        stateAndFailure = {state, error.has_value()};
        done({}, {}, {});
      });
    });
    return stateAndFailure;
  }
};

// Without the order of the members.
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

TEST_F(TIRKState, TheInfoNamesEachFactUnderAllItsAliasesAndAMergeUpdatesThem) {
  auto expected = nlohmann::json::parse(R"({
    "user_id": "alice", "userIdentifier": "alice", "identity_id": "id", "state": "MPC_ONLY",
    "mpc_credential_id": "mpc", "qmtCredentialID": "mpc", "qmtCredID": "mpc",
    "vntCredentialID": null, "vntCredID": null, "qmtCredential": null, "vntCredential": null,
    "has_mpc": true, "mpcEnrollment": true, "qmtEnrollment": true, "enrollmentActive": true,
    "hasQMTCred": true, "is_enrolled": true, "passkeySupported": true,
    "has_passkey": false, "passkeyEnrollment": false, "passkeyEligible": false,
    "hasLocalPasskey": false, "hasRemotePasskey": false})");
  EXPECT_EQ(unordered(info(kMpcOnly)), expected);

  const Json rcr = Json::parse(R"({"publicKey": {"allowCredentials": [{"id": "far"}]}})");
  const Json server = {{"hasPasskeyCredential", true}, {"identityId", "new"}, {"rcr", rcr}};
  expected.update(nlohmann::json::parse(R"({
    "identity_id": "new", "state": "BOTH", "vntCredentialID": "far", "vntCredID": "far",
    "has_passkey": true, "passkeyEnrollment": true, "passkeyEligible": true,
    "hasLocalPasskey": true, "hasRemotePasskey": true})"));
  expected["vntCredential"] = unordered(rcr);
  EXPECT_EQ(unordered(TIRKClient::mergeEnrollmentInfo(info(kMpcOnly), server)), expected);

  EXPECT_EQ(TIRKClient::mergeEnrollmentInfo(info(kBoth), server)["vntCredID"], nullptr);
  EXPECT_EQ(TIRKClient::mergeEnrollmentInfo(info(kBoth), Json::array()), info(kBoth));
  const Json unknown = info(EnrollmentState(4));
  EXPECT_EQ(unknown["state"], "UNKNOWN");
  EXPECT_TRUE(unknown["is_enrolled"] == true && unknown["has_mpc"] == false);
}

TEST(TIRKInfoRules, TheServerIsAskedOnlyWhenACredentialIsOpen) {
  const std::pair<const char*, bool> cases[] = {
      {R"({})", true},
      {R"({"enrollmentActive": false, "hasLocalPasskey": true})", true},
      {R"({"enrollmentActive": true})", false},
      {R"({"enrollmentActive": true, "passkeySupported": true})", true},
      {R"({"enrollmentActive": true, "passkeySupported": true, "hasLocalPasskey": true})", false},
      {R"({"enrollmentActive": true, "passkeySupported": true, "hasRemotePasskey": 1})", false},
      {R"({"enrollmentActive": true, "passkeySupported": true, "hasRemotePasskey": "true"})", true},
  };
  for (const auto& [info, asked] : cases) {
    EXPECT_EQ(TIRKClient::shouldCheckServerForEnrollmentInfo(Json::parse(info), false), asked)
        << info;
    EXPECT_TRUE(TIRKClient::shouldCheckServerForEnrollmentInfo(Json::parse(info), true));
  }
}

TEST(TIRKInfoRules, MalformedRequestOptionsNameNoPasskey) {
  for (const char* allowed : {"[]", "{}", R"(["id"])", R"([{"id": ""}, {"id": "b"}])"}) {
    const Json rcr = {{"publicKey", {{"allowCredentials", Json::parse(allowed)}}}};
    EXPECT_FALSE(TIRKClient::extractRemotePasskeyCredentialIdFromRcr(rcr)) << allowed;
  }
}

TEST_F(TIRKState, LocalInfoComesFromTheRecordOrElseFromTheMarkers) {
  EXPECT_EQ(client->checkAllEnrollments(""), Json({{"error", "User ID is required"}}));
  EXPECT_EQ(client->checkAllEnrollments("alice"),
            Json({{"error", "No enrollment found for user"}, {"user_id", "alice"}}));

  const std::string mapped = "aaaaaaaa-0000-4000-8000-000000000001";
  RelyingParty::storeIdentityMapping("alice", mapped);
  CredentialManager::storeCredential("alice", "mpc", CredentialType::kMpc);
  EnrollmentMapper::storeEnrollment({"alice", "recorded", {}, {}, kBoth});
  EXPECT_EQ(client->checkAllEnrollments("alice")["identity_id"], "recorded");
  const Answer filledIn = checkAll("alice", false);
  EXPECT_TRUE(filledIn.atOnce);
  EXPECT_EQ(filledIn.result->at("state"), "BOTH");
  EXPECT_EQ(filledIn.result->at("qmtCredID"), "mpc");

  EnrollmentMapper::storeEnrollment({"alice", "recorded"});
  EXPECT_EQ(
      client->checkAllEnrollments("alice"),
      client->normalizedEnrollmentInfoForUserId("alice", mapped, "mpc", std::nullopt, kMpcOnly));

  client->removeAllCredentials("alice");
  EXPECT_FALSE(client->isUserEnrolled("alice"));
}

TEST_F(TIRKState, TheRelyingPartyTellsWhatTheDeviceHasForgotten) {
  ASSERT_THAT(enroll("alice", "required"), Succeeds());
  const std::string identityId = relyingParty.account("alice").identity_id;
  const auto forget = [&] {
    unenroll("alice");
    RelyingParty::clearIdentityMapping("alice");
  };
  const auto identityIsStored = [&] {
    return RelyingParty::lookupIdentityMapping("alice") == identityId &&
           EnrollmentMapper::getIdentityId("alice") == identityId;
  };

  forget();
  relyingParty.fail_next(rp_path::kEnrollmentDetails);
  EXPECT_EQ(checkAll("alice", false).result->at("state"), "NONE");
  relyingParty.edit_next(rp_path::kEnrollmentDetails,
                         [](Json& reply) { reply["passkey_active"] = false; });
  EXPECT_EQ(checkAll("alice", false).result->at("state"), "BOTH");
  EXPECT_TRUE(identityIsStored());

  forget();
  relyingParty.fail_next(rp_path::kBootstrap);
  EXPECT_EQ(serverState("alice"), std::pair(kNone, true));
  EXPECT_EQ(serverState("alice"), std::pair(kBoth, false));
  EXPECT_TRUE(identityIsStored());

  EXPECT_EQ(serverState("bob"), std::pair(kNone, false));
  EXPECT_EQ(checkAll("bob", true).result->at("state"), "NONE");
  EXPECT_FALSE(EnrollmentMapper::getEnrollment("bob"));
}

TEST_F(TIRKState, TheLocalCheckGivesTheUsersOwnCredentialOrNothing) {
  const Answer enrolled = enroll("alice");
  ASSERT_THAT(enroll("bob"), Succeeds());
  ASSERT_THAT(call(&TIRKClient::vntCreate, "carol", true), Succeeds());

  EXPECT_EQ(call(&TIRKClient::checkEnrollment, "alice").result.value(), enrolled.result.value());
  EXPECT_EQ(client->relyingParty()->credentialID(), enrolled.result->value("rawId", ""));
  EXPECT_FALSE(client->relyingParty()->credentialIDForUser("bob"));

  for (const std::string user : {"carol", "dave"}) {
    const Answer nothing = call(&TIRKClient::checkEnrollment, user);
    EXPECT_FALSE(nothing.result || nothing.error);
    EXPECT_EQ(nothing.atOnce, user == "dave");
    EXPECT_EQ(detailOf(verifyStorage(user).value()),
              "User credentials not found in storage after enrollment");
  }
}

TEST_F(TIRKState, AVerificationNeverPromptsAndPutsTheRequirementBack) {
  client->config()->setRequiresBiometrics(true);
  ASSERT_THAT(enroll("alice"), Succeeds());
  const int prompts = device.owner().promptCount();

  EXPECT_FALSE(verifyStorage("alice"));
  EXPECT_TRUE(SecureEnclave::sharedInstance()->requiresBiometrics());

  restart();
  client->config()->setRequiresBiometrics(true);
  SecureEnclave::sharedInstance()->setRequiresBiometrics(true);
  EXPECT_EQ(verifyStorage("alice").value().code(), 104);
  EXPECT_TRUE(SecureEnclave::sharedInstance()->requiresBiometrics());
  EXPECT_EQ(device.owner().promptCount(), prompts);
}

TEST_F(TIRKState, ThePasskeyRelyingPartyIdIsAHost) {
  const struct {
    const char* configured;
    std::optional<std::string> authenticationHost;
    std::string_view rpId;
  } cases[] = {
      {"login.example", {}, "login.example"},
      {"https://login.example:8443/path", {}, "login.example"},
      {"http://", {}, "http://"},
      {"", "https://auth.example/api", "auth.example"},
      {"", {}, deployment::kRpDomain},
  };
  for (const auto& [configured, authenticationHost, rpId] : cases) {
    log.clear();
    const auto own = QMTConfig::create();
    own->setLogLevel(LogLevel::kDebug);
    own->setPasskeyRpId(configured);
    own->setAuthenticationHostUrl(authenticationHost);
    EXPECT_TRUE(TIRKClient::create(own)->isPasskeySupported());
    EXPECT_THAT(log.messages(),
                testing::Contains(testing::EndsWith(fmt::format("rpId: {}", rpId))));
  }
}

TEST_F(TIRKState, ANewClientUsesTheHostsRelyingPartyAndGivesOldMappingsARecord) {
  RelyingParty::storeIdentityMapping("old", "id");
  const auto party = RelyingParty::create(*client->config(), /*usePasskeys=*/true);
  client = TIRKClient::create(client->config(), party);
  client->setMetadata({{"team", "blue"}});

  ASSERT_THAT(enroll("alice"), Succeeds());

  const Json body = relyingParty.requests().back().body;
  EXPECT_EQ(body["use_origin"], "true");
  EXPECT_EQ(body["metadata"], Json({{"team", "blue"}}));
  EXPECT_EQ(EnrollmentMapper::getIdentityId("old"), "id");
  EXPECT_EQ(QMTInstanceRegistry::clientForInstallationId(client->installationId().value()),
            client->fido2Client());

  const auto other = client->config()->copy();
  client->configure(other);
  EXPECT_EQ(client->fido2Client()->config(), other);
}

}  // namespace
}  // namespace qmt::test
