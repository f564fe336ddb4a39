#include "base/base64.h"
#include "base/p256.h"
#include "tarnix-crypto/twopartyrsa/sign_refresh.h"
#include "tests/support/ffi/core_fixture.h"

namespace qmt::ffi {
namespace {

using testing::StartsWith;

const std::string kSigningFailed = "webauthn_get: sign+refresh failed with error: ";

class Get : public CoreTest {
 protected:
  Fallible<Buffers> authenticate(const Buffers& in) {
    return get_end(post(QMT_TRY(get_start(in))));
  }

  VerifiedAssertion verdict_on(const Buffers& ended) const {
    return must(judge(registration_, ended.at("webauthn_credential")));
  }

  // What is stored, with one of its JSON objects changed.
  Buffers stored_with(const std::string& name, std::string_view changes) const {
    Buffers changed = stored_;
    changed[name] = patched(changed[name], Json::parse(changes));
    return changed;
  }

  Buffers stored_ = enrolled();
  const std::string registration_ = stored_["webauthn_credential"];
  const std::string credential_id_ = Json::parse(registration_)["rawId"];
};

TEST_F(Get, GivesAnAssertionAndAFreshShare) {
  const Buffers ended = must(authenticate(stored_));
  EXPECT_FALSE(verdict_on(ended).user_verified);
  EXPECT_NE(ended.at("client_keys"), stored_["client_keys"]);
  EXPECT_EQ(ended.at("webauthn_state"),
            patched(stored_["webauthn_state"], {{"signature_counter", 1}}));

  const std::string client_data = fmt::format(
      R"({{"type":"webauthn.get","challenge":"{}","origin":"https://rp.example"}})", kChallenge);
  EXPECT_THAT(ended.at("webauthn_credential"),
              testing::MatchesRegex(
                  fmt::format(R"(\{{"id":"{0}","rawId":"{0}","response":\{{"clientDataJSON":"{1}",)"
                              R"("authenticatorData":"[^"]{{50}}","signature":"[^"]{{342}}"\}},)"
                              R"("type":"public-key"\}})",
                              credential_id_, base64::encode_url(bytes_of(client_data)))));

  EXPECT_FALSE(service_.last_request()["metadata"].contains("_wpt"));
  EXPECT_EQ(service_.last_request()["trace"], nullptr);
}

TEST_F(Get, TheServiceGetsWhatTheHostGaveAndTheHostWhatTheCoreRead) {
  Buffers in = stored_with("webauthn_state", R"({"unknown":3})");
  in["pairing_token"] = "token";
  host_args_.log_level = 4;
  const Buffers started = post(must(get_start(in)));

  const Json request = service_.last_request();
  EXPECT_EQ(request["metadata"].dump(),
            fmt::format(R"({{"_webauthn":{},"_wpt":"token","_webauthn_state":{}}})",
                        in["request_options"], in["webauthn_state"]));
  EXPECT_EQ(request["trace"][1][1], "client crypto sign-and-refresh start");

  EXPECT_EQ(started.at("session_id"), request["message"]["sid"].dump());
  EXPECT_EQ(started.at("webauthn_state"), stored_["webauthn_state"]);
  EXPECT_EQ(started.at("request_options"), Json({{"challenge", kChallenge}}).dump());
  EXPECT_THAT(started.at("public_key"), StartsWith("-----BEGIN RSA PUBLIC KEY-----\n"));
}

TEST_F(Get, OnlyATokenClaimsUserVerification) {
  for (const std::string& token : {std::string("token"), kNullWithLength}) {
    stored_["pairing_token"] = token;
    EXPECT_EQ(verdict_on(must(authenticate(stored_))).user_verified, token == "token");
  }
}

TEST_F(Get, TheCounterWrapsAndTheStoredParametersAreIgnored) {
  const Buffers ended = must(authenticate(stored_with("webauthn_state", R"({
      "signature_counter":4294967295, "mpc_alg":"EcdsaP256",
      "sign_type":{"padding_scheme":"RsaSsaPss"}})")));
  EXPECT_EQ(verdict_on(ended).counter, 4294967295u);
  EXPECT_EQ(Json::parse(ended.at("webauthn_state"))["signature_counter"], 0);
}

TEST_F(Get, AListOfAllowedCredentialsMustHoldTheStoredOne) {
  const auto start_allowing = [&](const std::string& descriptors) {
    return outcome(
        get_start(stored_with("request_options", R"({"allowCredentials":)" + descriptors + "}")));
  };
  const std::string refused = "webauthn_get: Request Options did not allow the stored Credential";

  EXPECT_EQ(start_allowing(R"([["","",null],["any",")" + credential_id_ + R"(",null]])"), "ok");
  EXPECT_EQ(start_allowing("[]"), refused);
  EXPECT_EQ(start_allowing(R"([["public-key",")" + credential_id_ + R"(A",null]])"), refused);
  EXPECT_EQ(start_allowing(fmt::format(R"([["public-key","{}",null]])", kChallenge)), refused);
}

TEST_F(Get, UnusableInputsAreRefused) {
  const std::string device =
      " (for Credentials { installation_id: 11111111-1111-4111-8111-111111111111, description: "
      "phone, consumer_id: 22222222-2222-4222-8222-222222222222, application_id: "
      "33333333-3333-4333-8333-333333333333})";
  const struct {
    std::string name, value, error;
  } cases[] = {
      {"webauthn_state", "",
       "Failed to parse Authenticator state: EOF while parsing a value at line 1 column 0" +
           device},
      {"request_options", "{}",
       "Failed to parse Request Options: missing field `challenge`" + device},
      {"request_options", R"({"challenge":"AAECAwQFBgcICQoLDA0O"})",
       "Request Options had a challenge ([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]) with "
       "a length less than 16 bytes"},
      {"keyset", "",
       "sign+refresh failed with error: Broadcast is less than 4 bytes and does not include key "
       "version" +
           device},
  };
  for (const auto& [name, value, error] : cases) {
    Buffers in = stored_;
    in[name] = value;
    EXPECT_EQ(outcome(get_start(in)), "webauthn_get: " + error);
  }
}

TEST_F(Get, TheReplyMustContinueTheSession) {
  const std::pair<const char*, Json> changes[] = {
      {"sid", kTraceId},    {"created", "2020-01-01T00:00:00Z"},
      {"expires", nullptr}, {"message_num", 0},
      {"message_num", 2},   {"round_id", kTraceId}};
  for (const auto& [member, value] : changes) {
    service_.tamper_with_next_response(
        [&](Json& response) { response["message"]["sid"][member] = value; });
    EXPECT_EQ(outcome(authenticate(stored_)),
              kSigningFailed + "Received SID from server is invalid")
        << member;
  }
}

TEST_F(Get, ABadReplyGivesNothingAndLeavesTheStoredShareUsable) {
  Buffers answered = post(must(get_start(stored_)));
  char& symbol = answered["server_response"].at(40);
  symbol = symbol == 'A' ? 'B' : 'A';
  EXPECT_THAT(outcome(get_end(answered)),
              StartsWith(kSigningFailed + "Failed to double decrypt: "));

  service_.tamper_with_next_response([](Json& response) {
    Json& round_data = response["message"]["round_data"];
    auto reply =
        must(msgpack::read<TwoPRsaSignRefreshParty2Phase1BroadcastOwned>(round_data.get<Bytes>()));
    reply.broadcast_sign_party2_phase1.party2_partial_sig = must(BigNumber::from_slice(hex("05")));
    round_data = to_bytes(to_blob(reply, KeyVersion::of(RsaModulusSize::RSA2048)));
  });
  EXPECT_EQ(
      outcome(authenticate(stored_)),
      kSigningFailed + "Attempted RSA signature was invalid from what was generated by Party 2!");

  EXPECT_EQ(verdict_on(must(authenticate(stored_))).counter, 0u);
}

// The signature covers what the start built. An end given other inputs would hand back an assertion
// that fails at the relying party, and a fresh share besides.
TEST_F(Get, AnEndThatIsNotTheStartsGivesNoAssertion) {
  const struct {
    std::string start_token, name, value;
  } cases[] = {
      {"", "request_options", R"({"challenge":"AAECAwQFBgcICQoLDA0OEA"})"},
      {"", "webauthn_state", patched(stored_["webauthn_state"], {{"signature_counter", 1}})},
      {"", "webauthn_state",
       patched(stored_["webauthn_state"], {{"origin", "https://rp.example.evil"}})},
      {"", "pairing_token", "token"},
      {"token", "pairing_token", ""},
  };
  for (const auto& [start_token, name, value] : cases) {
    SCOPED_TRACE(name + ": " + value);
    Buffers in = stored_;
    in["pairing_token"] = start_token;
    Buffers answered = post(must(get_start(in)));
    answered[name] = value;
    EXPECT_EQ(outcome(get_end(answered)),
              "webauthn_get: The assertion does not verify under the credential's key: its "
              "challenge, state or pairing token is not the start's");
  }
  EXPECT_EQ(verdict_on(must(authenticate(stored_))).counter, 0u);
}

// Every other test that authenticates leans on these refusals to catch a stale share or a request
// that was signed wrongly.
TEST_F(Get, TheServiceRefusesARetiredShareAndAnotherSigner) {
  const auto answer_to = [&](const Buffers& in) {
    return outcome(service_.round(must(get_start(in)).at("mpc_request")));
  };
  const Buffers first = must(authenticate(stored_));
  const Buffers second = must(authenticate(first));
  EXPECT_EQ(answer_to(stored_), "unknown key share id");
  EXPECT_EQ(answer_to(second), "ok");

  const std::string other_key(text_of(p256::PrivateKey::generate().public_key().x963()));
  device_.public_key = lend(other_key);
  EXPECT_EQ(answer_to(second), "the enclave signature is wrong");
}

}  // namespace
}  // namespace qmt::ffi
