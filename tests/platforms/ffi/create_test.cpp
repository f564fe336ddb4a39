#include "tests/support/core/TestSigner.h"
#include "tests/support/ffi/core_fixture.h"

namespace qmt::ffi {
namespace {

using testing::StartsWith;

using Create = CoreTest;

TEST_F(Create, TheServiceGetsTheOptionsAndTheTokenAsTheHostGaveThem) {
  Buffers in = options();
  in["pairing_token"] = "\"quoted\" ";
  host_args_.log_level = 4;
  const Buffers started = post(must(create_start(in)));

  const Json request = service_.last_request();
  EXPECT_EQ(request["metadata"].dump(),
            R"({"_webauthn":)" + in["options"] + R"(,"_wpt":"\"quoted\" "})");
  EXPECT_EQ(request["disposition"], "Save");
  EXPECT_EQ(request["trace_id"], kTraceId);
  ASSERT_EQ(request["trace"].size(), 3u);
  EXPECT_EQ(request["trace"][0][1], "client start");
  EXPECT_EQ(request["trace"][1][1], "client crypto keygen start");

  EXPECT_THAT(started.at("creation_options"), StartsWith(R"({"rp":{"id":"rp.example",)"));
  EXPECT_THAT(started.at("client_state"), testing::EndsWith("\x02\x02\x06\x20"));
}

TEST_F(Create, TheEndKeepsTheShareAndTakesTheCredentialWhateverTheSession) {
  Json attested;
  service_.tamper_with_next_response([&](Json& response) {
    response["message"]["sid"]["message_num"] = 9;
    Json& credential = response["metadata"]["_webauthn"]["credential"];
    credential["rawId"] = kChallenge;
    attested = credential;
    credential["unknown"] = 1;
  });
  const Buffers ended = enrolled();

  EXPECT_EQ(ended.at("client_keys"), ended.at("client_state"));
  EXPECT_EQ(ended.at("webauthn_credential"), attested.dump());
  const Json state = Json::parse(ended.at("webauthn_state"));
  EXPECT_EQ(state["credential_id"], "00010203-0405-0607-0809-0a0b0c0d0e0f");
  EXPECT_EQ(state["origin"], "https://rp.example");
}

TEST_F(Create, UnsuitableOptionsAreRefused) {
  const std::string no_rs256 =
      "Creation Options did not allow RSA2048 PKCS#1 v1.5 signatures with SHA2-256";
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"user":null})", "Parsing Creation options: missing field `user`"},
      {R"({"pubKeyCredParams":[]})", no_rs256},
      {R"({"pubKeyCredParams":[["public-key",-7]],"challenge":""})", no_rs256},
      {R"({"challenge":"AAECAwQFBgcICQoLDA0O"})",
       "Creation Options had a challenge with a length less than 16 bytes"},
  };
  for (const auto& [changes, error] : cases) {
    EXPECT_EQ(
        outcome(create_start({{"options", patched(options()["options"], Json::parse(changes))}})),
        "webauthn_create: " + error);
  }
}

TEST_F(Create, AnEnclaveThatRefusesEndsTheStart) {
  const EnclaveRefusal refusal("locked");
  EXPECT_THAT(outcome(create_start(options())),
              StartsWith("webauthn_create: key generation failed with error: "
                         "EnclaveSignatureError { message: \"C result error on enclave signing: "));
}

TEST_F(Create, AReplyWithoutAUsableCredentialIsRefused) {
  const std::string no_attestation = "no '_webauthn' attestation object was returned by server";
  const std::pair<std::string_view, std::string> cases[] = {
      {"null", "no metadata was returned by server"},
      {R"({"_webauthn":5})", no_attestation},
      {R"({"_webauthn":{}})", no_attestation},
      {R"({"_webauthn":{"credential":{"id":"a"}}})",
       R"(Unable to deserialize PublicKeyCredential: "missing field `rawId`" )"
       R"(with webauthn_metadata: {"id":"a"})"},
      {R"({"_webauthn":{"credential":["","AQID",["",""],"",null]}})",
       "Generating WebAuthn State: Getting Credential ID: "
       "invalid length: expected 16 bytes, found 3 (raw_id: [1, 2, 3])"},
  };
  for (const auto& [metadata, error] : cases) {
    service_.tamper_with_next_response(
        [&](Json& response) { response["metadata"] = Json::parse(metadata); });
    EXPECT_EQ(outcome(create_end(post(must(create_start(options()))))),
              "webauthn_create: " + error);
  }
}

TEST_F(Create, TheReplyToAnotherRoundDoesNotOpen) {
  Buffers started = must(create_start(options()));
  started["server_response"] = enrolled()["server_response"];
  EXPECT_THAT(
      outcome(create_end(started)),
      StartsWith("webauthn_create: key generation failed with error: Failed to double decrypt: "));
}

}  // namespace
}  // namespace qmt::ffi
