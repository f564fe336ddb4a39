#include "base/base64.h"
#include "base/bytes.h"
#include "tests/client/ceremonies/TIRKTest.h"

namespace qmt::test {
namespace {

using namespace std::chrono_literals;
using enum EnrollmentState;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

class TIRKDirect : public TIRKTest {
 protected:
  std::optional<QMTError> createPasskeyCredential(const std::string& userId) {
    struct Report {
      std::optional<QMTError> error;
      bool atOnce = false;
    };
    return answerOf<Report>([&](auto done) { client->createPasskeyCredential(userId, done); })
        .error;
  }

  // The options and the pairing token, as the two-party service got them.
  Json lastRoundMetadata() { return twoParty.last_request()["metadata"]; }
};

TEST_F(TIRKDirect, ADualCreationPairsBothCredentialsAndSurvivesARestart) {
  relyingParty.edit_next(rp_path::kPasskeyRegistrationFinish,
                         [](Json& reply) { reply["token"] = "pair"; });

  const Answer created = call(&TIRKClient::vntCreate, "alice", false);

  ASSERT_THAT(created, Succeeds());
  EXPECT_TRUE(created.result->contains("rcr"));
  // The pairing token travels as JSON text: the string pair arrives with its quotes, as six
  // characters.
  EXPECT_EQ(lastRoundMetadata()["_wpt"], "\"pair\"");
  restart();
  EXPECT_EQ(client->getCredentialState("alice"), kBoth);
  EXPECT_TRUE(signsIn("alice"));
  EXPECT_THAT(authenticate("alice", "required"), Succeeds());
}

TEST_F(TIRKDirect, AFailedDualCreationLeavesNoMarker) {
  using rp_path::kPasskeyRegistrationFinish;
  // The rows follow the steps of a creation, first the passkey, then the two-party credential, and
  // the statuses differ to show which step failed. From the fourth row on the passkey part has
  // already succeeded, and still no marker may stay. The last row leaves the device without
  // passkeys, so no other row can follow it.
  const std::pair<std::function<void()>, const char*> failures[] = {
      {[&] { relyingParty.fail_next(rp_path::kPasskeyRegistrationStart, 500); }, "HTTP 500"},
      {[&] { relyingParty.fail_next(kPasskeyRegistrationFinish, 501); }, "HTTP 501"},
      {[&] {
         relyingParty.edit_next(kPasskeyRegistrationFinish, [](Json& r) { r.erase("token"); });
       },
       "Missing pairing token from passkey"},
      {[&] { relyingParty.fail_next(rp_path::kRegistrationStart, 502); }, "HTTP 502"},
      {[&] { device.faults().fail({.call = Call::kHttpSend, .subject = "mpc_round", .times = 1}); },
       "MPC round failed"},
      {[&] { relyingParty.fail_next(rp_path::kRegistrationFinish, 503); }, "HTTP 503"},
      {[&] { restart({}, /*passkeys=*/false); }, "Passkeys not supported on this device."},
  };
  for (const auto& [arrange, message] : failures) {
    arrange();
    const Answer answer = call(&TIRKClient::vntCreate, "alice", false);
    ASSERT_TRUE(answer.error) << message;
    EXPECT_THAT(answer.error->message(), HasSubstr(message));
    EXPECT_EQ(client->getCredentialState("alice"), kNone) << message;
  }
}

TEST_F(TIRKDirect, APasskeyCreationIsRetriedOnceAfterTwoSecondsAndOnlyForError1004) {
  // Two failures with 1004 use up both attempts, the first at 0 ms and the second at 2000 ms, and
  // no third follows. One failure lets the second attempt succeed, and code 1001 ends the
  // operation at the first.
  const struct {
    int code, failures, attempts;
    bool succeeds;
  } cases[] = {{1004, 1, 2, true}, {1004, 2, 2, false}, {1001, 1, 1, false}};
  const Json challenge = Json::parse(
      R"({"ccr": {"publicKey": {"challenge": "AAAAAAAAAAAAAAAAAAAAAA", "user": {"id": "AQ"}}}})");

  for (const auto& [code, failures, attempts, succeeds] : cases) {
    device.faults().clear();
    device.faults().fail(
        {.call = Call::kPasskey, .times = failures, .status = platform::Status(code)});
    // Collecting the endings catches a callback that runs twice or not at all, which a single flag
    // could miss.
    std::vector<bool> endings;
    client->vntCreatePasskeyCredential(
        challenge, [&](auto passkey, auto error) { endings.push_back(passkey && !error); });

    device.advance(1999ms);
    EXPECT_EQ(device.faults().count(Call::kPasskey), 1);
    device.advance(1ms);
    EXPECT_EQ(device.faults().count(Call::kPasskey), attempts);
    EXPECT_EQ(endings, std::vector{succeeds});
  }
}

TEST_F(TIRKDirect, APasskeyUserGetsTheTwoPartyCredentialLater) {
  ASSERT_THAT(call(&TIRKClient::vntCreate, "alice", true), Succeeds());
  EXPECT_EQ(twoParty.rounds(), 0U);

  EXPECT_THAT(call(&TIRKClient::addMpcToPasskeyUser, "alice"), Succeeds());

  EXPECT_EQ(client->getCredentialState("alice"), kBoth);
  EXPECT_TRUE(signsIn("alice"));
}

TEST_F(TIRKDirect, ADirectCreateAlwaysFinishesAndAPartialGetUsesTheUsersOwnCredential) {
  // Deferral is switched on to show that a direct creation ignores it: the relying party could not
  // verify the assertions below without the finished registrations.
  client->config()->setDeferRegistrationFinish(true);
  ASSERT_THAT(call(&TIRKClient::webauthnCreate, "alice"), Succeeds());
  ASSERT_THAT(call(&TIRKClient::webauthnCreate, "bob"), Succeeds());

  EXPECT_EQ(client->getCredentialState("alice"), kMpcOnly);
  EXPECT_TRUE(verifies("alice", call(&TIRKClient::webauthnPartialGet, "alice")));
  EXPECT_TRUE(verifies("bob", call(&TIRKClient::webauthnPartialGet, "bob")));
}

TEST_F(TIRKDirect, EachOperationWordsAFailedStartInItsOwnWay) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const auto text = [](const std::optional<QMTError>& error) {
    return error ? fmt::format("{} {}", error->code(), detailOf(*error)) : "no error";
  };
  // The four creations below take these replies in order, two for each operation: a refused start,
  // then a reply that succeeds but holds no public key. The second fault has code 1051 in one
  // operation and 0 in the other.
  for (const int status : {500, 200, 500, 200}) {
    relyingParty.reply_next(rp_path::kRegistrationStart, {status, "{}"});
  }
  relyingParty.reply_next(rp_path::kAuthenticationStart, {200, R"({"rcr": []})"});

  EXPECT_EQ(text(call(&TIRKClient::webauthnCreate, "bob").error), "1 Identity verification failed");
  EXPECT_EQ(text(call(&TIRKClient::webauthnCreate, "bob").error),
            "1051 Missing Public Key in response");
  EXPECT_EQ(text(createPasskeyCredential("bob")), "1 Passkey identity verification failed");
  EXPECT_EQ(text(createPasskeyCredential("bob")), "0 Missing Public Key in passkey response");
  EXPECT_EQ(text(call(&TIRKClient::webauthnPartialGet, "alice").error), "1051 Missing publicKey");
}

TEST_F(TIRKDirect, LocalOptionsSuitTheCoreForEveryUserId) {
  Json options = client->buildWebAuthnCreationOptions("alice");
  const std::string challenge = options["challenge"];
  // The challenge is the Base64 of a UUID's hyphenated text, not of its 16 bytes, and differs
  // between calls, so it is erased before the rest is compared as a whole.
  EXPECT_TRUE(Uuid::parse_hyphenated(text_of(base64::decode(challenge).value())));
  EXPECT_NE(client->buildWebAuthnCreationOptions("alice")["challenge"], challenge);
  options.erase("challenge");
  EXPECT_EQ(options, Json::parse(R"({
    "rp": {"name": "QMT", "id": "127.0.0.1"},
    "user": {"id": "YWxpY2U=", "name": "alice", "displayName": "alice"},
    "pubKeyCredParams": [{"type": "public-key", "alg": -7}, {"type": "public-key", "alg": -257}],
    "authenticatorSelection":
        {"userVerification": "required", "requireResidentKey": false, "residentKey": "discouraged"},
    "attestation": "none", "timeout": 30000})"));

  // Chosen to need both characters in which the alphabets differ: "ab>" gives "YWI-", "ab?" gives
  // "YWI_" and the last "a" gives "YQ==". The core gets the URL-safe spelling with its padding
  // kept.
  const std::string awkward = "ab>ab?a";
  RelyingParty::storeIdentityMapping(awkward, Uuid::random().text());
  EXPECT_THAT(call(&TIRKClient::performDirectWebAuthnCreate, awkward, std::nullopt), Succeeds());
  EXPECT_EQ(lastRoundMetadata()["_webauthn"]["user"]["id"], "YWI-YWI_YQ==");
  EXPECT_FALSE(client->isUserEnrolled(awkward));

  client->config()->setAuthenticationHostUrl(std::nullopt);
  EXPECT_EQ(client->buildWebAuthnCreationOptions("alice")["rp"]["id"], deployment::kRpDomain);
}

TEST_F(TIRKDirect, TheDerivedUsersCredentialGetsAStoreOfItsOwn) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  // The relying party's user has only an ID here; the client adds the suffix to it and makes both
  // names from its own user ID.
  relyingParty.edit_next(rp_path::kRegistrationStart,
                         [](Json& reply) { reply["ccr"]["publicKey"]["user"] = {{"id", "AAAA"}}; });

  EXPECT_FALSE(createPasskeyCredential("alice"));

  EXPECT_EQ(lastRoundMetadata()["_webauthn"]["user"], Json({{"id", "AAAA_passkey"},
                                                            {"name", "alice_passkey"},
                                                            {"displayName", "alice (Passkey)"}}));
  // Both names are listed, so the derived credential did not replace alice's. Being listed does
  // not make the derived user enrolled.
  EXPECT_THAT(client->listRegisteredUsers(), UnorderedElementsAre("alice", "alice_passkey"));
  EXPECT_FALSE(client->isUserEnrolled("alice_passkey"));
}

// The other tests lean on the stand-in's verdicts, so it must be able to say no.
TEST_F(TIRKDirect, TheStandInRelyingPartyRefusesBadAssertions) {
  const auto verdict = [&](const Json& assertion) {
    const auto verified = relyingParty.verify_assertion("alice", assertion);
    return verified ? "accepted" : verified.error();
  };
  const auto withClientData = [](Json assertion, const char* name, const char* value) {
    Json& encoded = assertion["response"]["clientDataJSON"];
    Json data = Json::parse(base64::decode_url(encoded.get<std::string>()).value());
    data[name] = value;
    encoded = base64::encode_url(bytes_of(data.dump()));
    return assertion;
  };
  ASSERT_THAT(enroll("alice"), Succeeds());
  const auto fresh = [&] { return authenticate("alice").result.value(); };
  const Json older = fresh();
  const Json newer = fresh();

  // The order matters. Accepting newer uses up its challenge, so a second try fails, and raises
  // the counter, so older comes too late.
  EXPECT_EQ(verdict(newer), "accepted");
  EXPECT_THAT(verdict(newer), HasSubstr("challenge"));
  EXPECT_THAT(verdict(older), HasSubstr("counter"));
  // A changed origin also breaks the signature, yet the origin is what gets reported, so it is
  // checked first. The extra member leaves the checked values alone, and only the signature can
  // fail.
  EXPECT_THAT(verdict(withClientData(fresh(), "origin", "https://a.example")), HasSubstr("origin"));
  EXPECT_THAT(verdict(withClientData(fresh(), "extra", "")), HasSubstr("INVALID_SIG"));
}

}  // namespace
}  // namespace qmt::test
