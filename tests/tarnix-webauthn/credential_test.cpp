/*
 * Reads credentials from JSON and writes them back, comparing the text. One test settles which of
 * two response forms, attestation or assertion, a given value is taken for; the other shows what
 * remains of the extension outputs. Both forms may come as objects or as positional arrays, but
 * are written as objects.
 */
#include "tarnix-webauthn/webauthn_structs/credential.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/support/results.h"

namespace tarnix_webauthn {
namespace {

using test::must;

// The credential as it is written back, or the reader's error.
std::string rewritten(std::string_view text) {
  const auto credential = read_public_key_credential(must(json::parse(text)));
  return credential ? json::dump(must(credential->serialize())) : credential.error();
}

TEST(Credential, AResponseIsTheFirstFormThatFits) {
  const auto with_response = [](std::string_view response) {
    return fmt::format(R"({{"id":"any","rawId":"AQ","response":{},"type":"any"}})", response);
  };
  // The first row fits both forms, and the attestation form wins wherever its member stands; the
  // signature and authenticator data are then dropped. Padding such as "BA==" is accepted but not
  // written, and a null userHandle is left out.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"signature":"Aw","authenticatorData":"Ag","attestationObject":"BA==",
           "clientDataJSON":"AQ"})",
       R"({"clientDataJSON":"AQ","attestationObject":"BA"})"},
      {R"({"signature":"Aw","authenticatorData":"Ag","clientDataJSON":"AQ","userHandle":null})",
       R"({"clientDataJSON":"AQ","authenticatorData":"Ag","signature":"Aw"})"},
      {R"(["AQ","Ag","Aw",[0,255]])",
       R"({"clientDataJSON":"AQ","authenticatorData":"Ag","signature":"Aw","userHandle":[0,255]})"},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(rewritten(with_response(given)), with_response(expected));
  }
  // Whatever the cause, the error is the same. "+w" uses the standard base64 alphabet instead of
  // the URL one, 256 does not fit a byte, and an array of three is refused although an object may
  // omit userHandle.
  for (const std::string_view neither :
       {"null", R"({"clientDataJSON":"AQ"})", R"(["AQ","+w"])", R"(["AQ","Ag","Aw"])",
        R"(["AQ","Ag","Aw","AQ"])", R"(["AQ","Ag","Aw",[256]])"}) {
    EXPECT_EQ(rewritten(with_response(neither)),
              "data did not match any variant of untagged enum AuthenticatorResponse")
        << neither;
  }
}

TEST(Credential, OnlyKnownExtensionOutputsSurvive) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "}"},
      {R"({"credProps":{"rk":true}})", R"(,"clientExtensionResults":{}})"},
      {R"(["x"])", R"(,"clientExtensionResults":{"exampleOutput":"x"}})"},
  };
  // The outer array is positional: id, rawId, response, type, extension outputs. Null drops the
  // last member entirely, whereas an object with only unknown outputs leaves an empty one.
  for (const auto& [outputs, ending] : cases) {
    EXPECT_EQ(rewritten(fmt::format(R"(["","AQ==",["",""],"",{}])", outputs)),
              R"({"id":"","rawId":"AQ","response":{"clientDataJSON":"","attestationObject":""},)"
              R"("type":"")" +
                  std::string(ending));
  }
}

}  // namespace
}  // namespace tarnix_webauthn
