#include <gmock/gmock.h>

#include "tarnix-crypto/communication/two_party.h"
#include "tests/support/core/TestSigner.h"
#include "tests/support/services/RoundEnvelope.h"

namespace tarnix_crypto {
namespace {

using testing::StartsWith;

Result<SealedRound> start_round(RoundKey key) {
  const HostArgs host_args{.host_url = *Url::parse("HTTPS://MPC.example:443"),
                           .metadata = Metadata{Json{{"note", "é\n"}}},
                           .trace_id = Uuid::random()};
  const Credentials credentials{.description = "phone",
                                .public_key = test::enclave_key().public_key().x963()};
  const MPCMessage message{{1}, {2, 3}, round_session(key.session_key, UtcTime::now())};
  // The trace starts with one entry, so the one added by this call is found at index 1. The key is
  // moved in, which uses it up.
  return mpc_round_start(EventTraceMap(1), host_args, credentials, message, KeyShareUuid{4},
                         Disposition::Save, MPCOperation::Generate, std::move(key));
}

Result<SealedRound> start_round() { return start_round(QMT_TRY(agree_round_key())); }

TEST(RoundChannel, TheServiceOpensTheRequestAndAcceptsItsSignature) {
  const SealedRound round = *start_round();
  const SecretBytes envelope = *json::write(round.request);
  // The lengths follow from base64. The public key has 4 + 118 + 2 = 124 characters, which is 91
  // bytes, the size of an encoded P-256 key; the tag has 24 characters for 16 bytes and the iv 16
  // characters for 12 bytes. The order of the members is pinned too.
  EXPECT_THAT(std::string(text_of(envelope)),
              testing::MatchesRegex(R"(\{"public_key":"MFkw[^"]{118}==","ciphertext":"[^"]+",)"
                                    R"("tag":"[^"]{22}==","iv":"[^"]{16}"\})"));

  const test::OpenedRound opened = test::open_round_request(text_of(envelope));
  // The opening side works out the AES key from the envelope, and it must arrive at the one kept
  // by the device.
  EXPECT_EQ(opened.key, round.session_key.aes_key);
  EXPECT_THAT(opened.nonce, testing::ElementsAreArray(request_nonce(round.session_key)));
  Json request = *json::parse(opened.plaintext);
  EXPECT_EQ(request["host_url"], "https://mpc.example/");
  EXPECT_EQ(request["trace"][1][1], "network round start");
  EXPECT_TRUE(test::has_valid_enclave_signature(request));
  // Changing a nested member must break the signature, which shows that it covers the metadata as
  // well.
  request["metadata"]["note"] = "other";
  EXPECT_FALSE(test::has_valid_enclave_signature(request));

  // A second round agrees on its own key, and with the key the nonce changes too.
  const SealedRound other = *start_round();
  EXPECT_NE(other.request.iv, round.request.iv);
  EXPECT_NE(other.session_key.aes_key, round.session_key.aes_key);
}

// A request's nonce comes from its key, so a key that sealed one must not seal another.
TEST(RoundChannel, AKeySealsOneRequestOnly) {
  // Copies are ruled out at compile time; what remains to be tested at run time is a key that has
  // been moved from.
  static_assert(!std::is_copy_constructible_v<RoundKey> && !std::is_copy_assignable_v<RoundKey>);
  RoundKey key = *agree_round_key();
  ASSERT_TRUE(start_round(std::move(key)));
  // The first call moved the key out of this object, which must remember that it is spent and give
  // an error instead of sealing under leftover bytes.
  const auto again = start_round(std::move(key));  // NOLINT(bugprone-use-after-move)
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "The round's key has sealed a request already");

  // Move assignment is separate code from move construction. The right to seal must pass to the
  // target, and the source must lose it.
  RoundKey first = *agree_round_key();
  RoundKey second = *agree_round_key();
  second = std::move(first);
  EXPECT_TRUE(start_round(std::move(second)));
  EXPECT_FALSE(start_round(std::move(first)));  // NOLINT(bugprone-use-after-move)
}

// Whatever else comes with it, an error text from the signer ends the round.
TEST(RoundChannel, ARefusedSignatureEndsTheRound) {
  for (const bool with_signature : {false, true}) {
    // The refusal is in force while this object lives, so it has to be declared before the round
    // starts. Its text has quotes and a byte that is not UTF-8 to exercise the escaping.
    const test::EnclaveRefusal refusal("no \"key\"\xFF", with_signature);
    const auto round = start_round();
    ASSERT_FALSE(round) << with_signature;
    EXPECT_EQ(round.error().kind(), Error::Kind::EnclaveSignatureError);
    // The signer's text is quoted once by itself and again inside the message, so each inner quote
    // ends up behind three backslashes, and the invalid byte becomes U+FFFD.
    EXPECT_EQ(round.error().message(),
              R"(EnclaveSignatureError { message: "C result error on enclave signing: )"
              R"(\"no \\\"key\\\")"
              "\uFFFD"
              R"(\"" })");
  }
}

// The service, not the device, decides what a request without a signature is worth.
TEST(RoundChannel, ASignerThatAnswersNothingLeavesTheSignatureEmpty) {
  // While this object lives the signer returns neither a signature nor an error. That is not a
  // failure here: the round is sealed with an empty array as signature.
  const test::EnclaveSilence silence;
  const SealedRound round = *start_round();
  const Json request =
      *json::parse(test::open_round_request(text_of(*json::write(round.request))).plaintext);
  EXPECT_EQ(request["enclave_signature"], Json::array());
}

TEST(RoundChannel, ASessionKeyHasExactly32Bytes) {
  const auto read = [](std::size_t size) {
    return json::from_value<DoubleEncryptionSessionKey>({{"aes_key", Bytes(size, 7)}});
  };
  // The key is written as a JSON array of integers, the same form that the reader takes.
  EXPECT_THAT(std::string(text_of(*json::write(*read(32)))), StartsWith(R"({"aes_key":[7,7,)"));
  EXPECT_EQ(read(31).error(), "invalid length 31, expected an array of length 32");
  EXPECT_FALSE(read(33));
}

TEST(RoundChannel, AKeyThatWasTurnedIntoAStringIsNotQuotedInTheError) {
  // One text has the key as a string inside the object, the other has the whole object wrapped in
  // a string. In the expected error a comma follows the word string directly, which leaves no room
  // for the value.
  for (const std::string_view text : {R"({"aes_key":"c2VjcmV0"})", R"("{\"aes_key\":[7,7]}")"}) {
    EXPECT_THAT(read_double_encryption_session_key(bytes_of(text)).error(),
                StartsWith("invalid type: string, expected "));
  }
}

// Seals and opens with the same fixed key, so a test that fails to open an envelope has caused
// that by its own change.
class RoundResponse : public testing::Test {
 protected:
  // A response with these further members.
  ProtectedMPCRoundResponse sealed(std::string_view members) const {
    // Doubled braces are literal ones for fmt. The members are pasted in right after the message,
    // so they must be empty or begin with a comma.
    const std::string plaintext =
        fmt::format(R"({{"message":[[],[5],{{"sid":"{}","created":"2024-01-01 02:00:00+02:00",)"
                    R"("message_num":1}}]{}}})",
                    std::string(32, 'A'), members);
    return *json::read<ProtectedMPCRoundResponse>(
        bytes_of(test::seal_round_response(key_.aes_key, plaintext)));
  }

  Result<MPCRoundResponse> open(const ProtectedMPCRoundResponse& envelope) const {
    return mpc_round_end(envelope, key_);
  }

 private:
  DoubleEncryptionSessionKey key_{SecretBytes(32, 1)};
};

TEST_F(RoundResponse, OpensWithTheTraceContinuedAndTheCredentialDropped) {
  const MPCRoundResponse response = *open(sealed(R"(,"trace_map":[],"credential":{"a":1})"));
  EXPECT_EQ(response.message.round_data, SecretBytes{5});
  // The response gave 02:00 at an offset of two hours, which is midnight in UTC.
  EXPECT_EQ(response.message.sid.created.rfc3339(), "2024-01-01T00:00:00Z");
  // The response's trace was empty, so the entry added on opening is the first. Without a trace in
  // the response, none is created, as the last check shows.
  EXPECT_EQ(response.trace_map.value().at(0).name, "network round end");
  EXPECT_FALSE(response.credential);
  EXPECT_FALSE(open(sealed("")).value().trace_map);
}

TEST_F(RoundResponse, AnAlteredEnvelopeDoesNotOpen) {
  using Envelope = ProtectedMPCRoundResponse;
  // A pointer to member lets each row replace one string of an otherwise valid envelope.
  struct Case {
    std::string Envelope::* member;
    std::string text;
    std::string error;
  };
  // The texts fail at different stages. 22 letters and two padding signs decode to 16 bytes, a
  // proper tag that does not match; 16 letters decode to 12 bytes, too short for a tag; 22 letters
  // without padding do not decode at all. The underscore is character 95, which standard base64
  // lacks.
  for (const Case& each : std::initializer_list<Case>{
           {&Envelope::ciphertext, "AAAA", "Failed to double decrypt: authentication failed"},
           {&Envelope::tag,
            std::string(22, 'A') + "==", "Failed to double decrypt: authentication failed"},
           {&Envelope::tag, std::string(16, 'A'), "Failed to double decrypt: invalid tag length"},
           {&Envelope::tag, std::string(22, 'A'), "Invalid padding"},
           {&Envelope::iv, "AAAA", "Failed to double decrypt: invalid nonce length"},
           {&Envelope::iv, "AA_A", "Invalid symbol 95, offset 2."},
       }) {
    Envelope envelope = sealed("");
    envelope.*each.member = each.text;
    EXPECT_EQ(open(envelope).error().message(), each.error);
  }
}

TEST_F(RoundResponse, AMalformedPlaintextGivesTheReadersError) {
  // These envelopes decrypt correctly, so the errors come from reading the JSON. A trace entry is
  // an array of a time and a name: with one element it is too short, with three it has trailing
  // characters.
  for (const auto& [members, error] : std::initializer_list<std::pair<std::string, std::string>>{
           {R"(,"metadata":[])", "invalid type: sequence, expected struct Metadata"},
           {R"(,"metadata":"secret")", "invalid type: string, expected struct Metadata"},
           {R"(,"trace_id":"x")", "UUID parsing failed: "},
           {R"(,"trace_map":[{}])", "invalid type: map"},
           {R"(,"trace_map":[["2024-01-01T00:00:00Z"]])", "invalid length 1"},
           {R"(,"trace_map":[["2024-01-01T00:00:00Z","a",1]])", "trailing characters"},
       }) {
    EXPECT_THAT(open(sealed(members)).error().message(), StartsWith(error));
  }
}

}  // namespace
}  // namespace tarnix_crypto
