/*
 * Pins the stored JSON of a WebAuthnState and the bytes it produces for an assertion. States come
 * from create, from the stored text or from a plain initializer, and the results are compared byte
 * for byte, because stored states must stay readable and a signature covers the exact assertion
 * bytes.
 */
#include "tarnix-webauthn/authenticator_state.h"

#include <gmock/gmock.h>

#include "base/deployment.h"
#include "tarnix-webauthn/webauthn_structs/client_data.h"
#include "tests/support/results.h"

namespace tarnix_webauthn {
namespace {

using test::hex;
using test::must;
using test::outcome;
using testing::StartsWith;

// These 16 bytes appear in the stored form as a hyphenated UUID.
const Bytes kCredentialId = hex("00112233 4455 6677 8899 aabbccddeeff");

// Devices in the field hold this form.
constexpr std::string_view kStored =
    R"({"rp_name":"RP","rp_id":"abc","rp_id_hash":[186,120,22,191,143,1,207,234,65,65,64,222,93,)"
    R"(174,34,35,176,3,97,163,150,23,122,156,180,16,255,97,242,0,21,173],"signature_counter":0,)"
    R"("origin":"https://a.example","credential_id":"00112233-4455-6677-8899-aabbccddeeff",)"
    R"("mpc_alg":"Rsa2048","sign_type":{"hashing_alg":"SHA2_256",)"
    R"("padding_scheme":"RsaSsaPkcsV15","salt_len":null,"known_salt":null}})";

WebAuthnState new_state(const std::optional<std::string>& origin) {
  return must(WebAuthnState::create({.id = "abc", .name = "RP"}, origin, kCredentialId));
}

TEST(WebAuthnState, HasAStableStoredForm) {
  EXPECT_EQ(text_of(must(write_webauthn_state(new_state("https://a.example")))), kStored);
  EXPECT_EQ(text_of(must(write_webauthn_state(must(read_webauthn_state(bytes_of(kStored)))))),
            kStored);
}

// An empty origin is a value of its own and is kept; only nullopt is replaced.
TEST(WebAuthnState, OnlyAnAbsentOriginTakesTheDefault) {
  EXPECT_EQ(new_state(std::nullopt).origin, deployment::kDefaultOrigin);
  EXPECT_EQ(new_state("").origin, "");
}

TEST(WebAuthnState, ADamagedStateIsRefusedRatherThanCompleted) {
  const struct {
    std::string_view from, to, error;
  } cases[] = {
      {"signature_counter", "counter", "missing field `signature_counter`"},
      {"sign_type", "type", "missing field `sign_type`"},
      {"rp_name", "rp_id", "duplicate field `rp_id`"},
      {":0,", ":4294967296,", "invalid value: integer `4294967296`, expected u32"},
      {"eeff", "eefg", "UUID parsing failed: "},
      {"}}", "}} x", "trailing characters"},
  };
  // Each row swaps the first match of from in the stored text, so from must occur there, or
  // replace throws on npos. Renaming rp_name to rp_id yields two rp_id members, and 4294967296 is
  // 2^32, one past the largest u32. A renamed member is reported as the missing field, not as an
  // unknown one.
  for (const auto& [from, to, error] : cases) {
    std::string text(kStored);
    text.replace(text.find(from), from.size(), to);
    EXPECT_THAT(outcome(read_webauthn_state(bytes_of(text))), StartsWith(std::string(error)));
  }
}

TEST(WebAuthnState, BuildsTheBytesOfAnAssertion) {
  const WebAuthnState state{.rp_id_hash = {0xaa}, .signature_counter = 0x01020384, .origin = "\"/"};
  // The challenge fb ff becomes "-_8": base64url without padding. The quote in the origin is
  // escaped, the slash is not.
  const AssertionVectors vectors = must(state.get_assertion_vectors(hex("fbff"), false));

  EXPECT_EQ(text_of(vectors.client_data_json),
            R"({"type":"webauthn.get","challenge":"-_8","origin":"\"/"})");
  // The layout is the RP ID hash, one flag byte and the counter in big-endian order. The hash is a
  // single byte here and is not padded.
  EXPECT_EQ(vectors.authenticator_data, hex("aa 01 01020384"));
  // What gets signed is the authenticator data followed by the SHA-256 of the client data JSON, so
  // any change in spacing or member order there changes the message.
  EXPECT_EQ(vectors.message,
            hex("aa 01 01020384 05117ba695e1c42397bf3f797f58bbaa1a24f98b80cb3edfbc4f7a49a0ef19a2"));
  // Passing true adds bit 04, user verification in WebAuthn, to the presence bit 01. The counter
  // is the same as in the first call: building vectors does not advance it.
  EXPECT_EQ(must(state.get_assertion_vectors({}, true)).authenticator_data, hex("aa 05 01020384"));
}

TEST(WebAuthnState, ClientDataThatCannotBeWrittenIsShown) {
  // A lone ff byte is not UTF-8, so the JSON cannot be written. create still accepts such an
  // origin, and the failure surfaces only here, with U+FFFD standing in for the byte in the
  // message.
  EXPECT_THAT(outcome(new_state("\"\xff").get_assertion_vectors(hex("01ff"), false)),
              StartsWith("webauthn_get: Failed to serialize ClientData CollectedClientData { "
                         "op_type: \"webauthn.get\", challenge: [1, 255], origin: \"\\\"\uFFFD\", "
                         "cross_origin: None, token_binding: None }: "));

  const CollectedClientData bound{.cross_origin = true, .token_binding = TokenBinding{"s", "i"}};
  EXPECT_THAT(bound.debug_text(),
              testing::EndsWith("cross_origin: Some(true), token_binding: "
                                "Some(TokenBinding { status: \"s\", id: Some(\"i\") }) }"));
}

}  // namespace
}  // namespace tarnix_webauthn
