#include "tests/support/core/two_parties.h"
#include "tests/support/ffi/core_fixture.h"

namespace qmt::ffi {
namespace {

constexpr GenSignType kRs256{GEN_HASH_SHA2_256, GEN_PADDING_PKCS1_V15};
constexpr std::string_view kNotVerified = "signature error: verification error";

// "ok", or the error.
std::string verdict(Buffers in, GenSignType sign_type) {
  const GenBoolResult result =
      verify_message(lend(in["signature"]), lend(in["message"]), lend(in["keyset"]),
                     lend(in["public_key"]), 0xee, sign_type);
  const std::string error = take(result.error.message);
  EXPECT_EQ(result.value, error.empty() ? 1 : 0);
  return error.empty() ? "ok" : error;
}

Buffers signed_with(const SignType& sign_type) {
  const TwoParties parties = TwoParties::of();
  return {{"signature", std::string(text_of(parties.sign(sign_type)))},
          {"message", std::string(text_of(kMessage))},
          {"keyset", std::string(text_of(parties.device))}};
}

TEST(VerifyMessage, FollowsTheSignType) {
  using enum SignHashingAlgorithm;
  const std::pair<SignType, GenSignType> cases[] = {
      {kPkcsSha256, {0x21, 0x10, 0, {nullptr, 8}}},
      {{SHA2_384, RsaEncoding::RsaSsaPkcsV15}, {0x22, 0x10}},
      {{SHA2_512, RsaEncoding::RsaSsaPss}, {0x23, 0x11}},
      {{SHA2_256, RsaEncoding::RsaSsaPss, 11}, {0x21, 0x11, 11}},
  };
  for (const auto& [made_with, named] : cases) {
    const Buffers in = signed_with(made_with);
    for (const auto& other : cases) {
      EXPECT_EQ(verdict(in, other.second), &other.second == &named ? "ok" : kNotVerified);
    }
  }
  const Buffers in = signed_with(kPkcsSha256);
  EXPECT_EQ(verdict(in, {0x20, 0x10}), "Unsupported hashing algorithm: 32");
  EXPECT_EQ(verdict(in, {0x21, 0x12}), "Invalid padding scheme to verify RSA signature: None!");
}

TEST(VerifyMessage, APublicKeyTakesThePlaceOfTheKeySet) {
  Buffers in = signed_with(kPkcsSha256);
  in["public_key"] = "no key";
  EXPECT_NE(verdict(in, kRs256), "ok");

  in["public_key"] =
      text_of(must(TwoParties::of().device_keys().get_public_key_object()).to_pkcs1_der());
  in["keyset"] = "no key";
  EXPECT_EQ(verdict(in, kRs256), "ok");
  in["message"] += '.';
  EXPECT_EQ(verdict(in, kRs256), kNotVerified);
}

TEST(VerifyMessage, ChecksItsBuffersFirst) {
  for (const char* name : {"signature", "message", "keyset", "public_key"}) {
    EXPECT_EQ(verdict({{name, kNullWithLength}}, {}),
              "Invalid buffer: null pointer with non-zero length");
  }
  EXPECT_NE(verdict({}, kRs256), "ok");
}

TEST(KeyOperations, TheOthersAlwaysFail) {
  const GenBuffer unread = lend(kNullWithLength);
  const std::pair<GenError, std::string_view> cases[] = {
      {sign_message({}, {}, unread, unread, true, 0, {}).error,
       "Sign result generation needs specific implementation"},
      {generate_keys({}, {}, 0).error,
       "generate_keys not available in mobile builds - use local key generation"},
      {import_keys({}, {}, unread, 0).error,
       "import_keys not available in mobile builds - use local key import"},
      {refresh_keys({}, {}, unread, 0).error,
       "refresh_keys not available in mobile builds - use local key refresh"},
      {delete_keys({}, {}).error,
       "delete_keys not available in mobile builds - use local key deletion"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(take(error.message), text);
    EXPECT_EQ(error.code, 0);
  }
}

}  // namespace
}  // namespace qmt::ffi
