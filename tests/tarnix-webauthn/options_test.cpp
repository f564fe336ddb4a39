/*
 * Sends creation and request options through their readers and writers and compares the resulting
 * JSON text. Complete input in the writer's own order must come back unchanged, looser input must
 * come back normalized, and bad input must yield a precise error. The two rewritten helpers cover
 * reading and writing in one step, while the error test calls the creation reader directly.
 */
#include "tarnix-webauthn/webauthn_structs/options.h"

#include <gmock/gmock.h>

#include "base/json.h"
#include "tests/support/results.h"

namespace tarnix_webauthn {
namespace {

using test::must;
using test::outcome;

std::string rewritten_creation(std::string_view text) {
  return std::string(
      text_of(must(write_creation_options(must(read_creation_options(bytes_of(text)))))));
}

std::string rewritten_request(std::string_view text) {
  return std::string(
      text_of(must(write_request_options(must(read_request_options(bytes_of(text)))))));
}

TEST(Options, EveryMemberKeepsItsNameAndPlace) {
  // The unknown transport "?" has to survive, and the second descriptor must not gain a transports
  // member.
  const std::string descriptors =
      R"([{"type":"public-key","id":"-_8","transports":["usb","?"]},{"type":"","id":""}])";
  const std::string extensions =
      R"({"appid":"a","txAuthSimple":"b","txAuthGeneric":"c","authnSel":"d","exts":"e","uvi":"f",)"
      R"("loc":"g","uvm":false,"credProtect":"h","credBlob":"i","largeBlobKey":"j",)"
      R"("minPinLength":true,"hmacSecret":"k","appidExclude":"l","credProps":true,)"
      R"("largeBlob":"m","payment":"n"})";
  // The name holds a letter outside ASCII, a slash and an escaped tab: the first two are written
  // as they are, the tab as \t again.
  const std::string creation =
      R"({"rp":{"id":"rp.example","name":"RP"},"user":{"id":"AQ","name":"é/\t","displayName":"D"},)"
      R"("challenge":"AQID","pubKeyCredParams":[{"type":"t","alg":-257}],"timeout":30000,)"
      R"("excludeCredentials":)" +
      descriptors +
      R"(,"authenticatorSelection":{"authenticatorAttachment":"o","residentKey":"p",)"
      R"("requireResidentKey":false,"userVerification":"q"},"attestation":"r","extensions":)" +
      extensions + "}";
  // The timeout is 2^64 - 1, the largest u64. Passing it through a double would round it and break
  // the comparison.
  const std::string request =
      R"({"challenge":"AQID","timeout":18446744073709551615,"rpId":"rp.example",)"
      R"("allowCredentials":)" +
      descriptors + R"(,"userVerification":"s","extensions":)" + extensions + "}";

  EXPECT_EQ(rewritten_creation(creation), creation);
  EXPECT_EQ(rewritten_request(request), request);
}

TEST(Options, WritingNormalizesButKeepsEmptyApartFromAbsent) {
  // Unknown members vanish, null counts as absent, and members take the writer's order whatever
  // order they came in. Empty lists and objects stay: extensions holding only the unknown prf
  // becomes {}, not nothing.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"rpId":"a", "unknown":[1], "timeout":null, "challenge":"AQI="})",
       R"({"challenge":"AQI","rpId":"a"})"},
      {R"(["AQI",null,null,[["t","AQ",null]],null,null])",
       R"({"challenge":"AQI","allowCredentials":[{"type":"t","id":"AQ"}]})"},
      {R"({"challenge":"","allowCredentials":[],"extensions":{"prf":{}}})",
       R"({"challenge":"","allowCredentials":[],"extensions":{}})"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(rewritten_request(given), expected);

  // As an array the options need a place for each member, so null fills the gaps. The empty object
  // in seventh place is kept as authenticatorSelection, while the nulls around it disappear.
  EXPECT_EQ(rewritten_creation(R"([["a","b"],["AQ==","c","d"],"",[],null,null,{},null,null])"),
            R"({"rp":{"id":"a","name":"b"},"user":{"id":"AQ","name":"c","displayName":"d"},)"
            R"("challenge":"","pubKeyCredParams":[],"authenticatorSelection":{}})");
}

TEST(Options, TheFirstFaultIsNamed) {
  // A bad value is reported when the reader meets it, before absent members are looked for:
  // {"timeout":-1} has no rp either, yet the number is named. Names are case-sensitive, so
  // "Challenge" does not stand for challenge. Symbol 43 is '+', the third character of "AQ+D" and
  // not part of the URL alphabet; 2147483648 is 2^31, one past the largest i32.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "invalid type: null, expected struct PublicKeyCredentialCreationOptions"},
      {R"({"rp":{"name":"RP"}})", "missing field `id`"},
      {R"({"rp":["a","b"],"user":["","",""],"Challenge":""})", "missing field `challenge`"},
      {R"({"user":["AQ","n"]})",
       "invalid length 2, expected struct PublicKeyCredentialUserEntity with 3 elements"},
      {R"({"challenge":[1]})", "invalid type: sequence, expected a base64 encoded string"},
      {R"({"challenge":"AQ+D"})", "Invalid symbol 43, offset 2."},
      {R"({"timeout":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"pubKeyCredParams":[{"alg":2147483648}]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"extensions":{"hmacSecret":true}})", "invalid type: boolean `true`, expected a string"},
  };
  // Both overloads must find the same fault. The one given parsed JSON has no position to report,
  // while the one given bytes appends line and column, and the line is 1 because no text contains
  // a newline.
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(outcome(read_creation_options(must(json::parse(text)))), error);
    EXPECT_THAT(outcome(read_creation_options(bytes_of(text))),
                testing::StartsWith(fmt::format("{} at line 1 column ", error)));
  }
}

}  // namespace
}  // namespace tarnix_webauthn
