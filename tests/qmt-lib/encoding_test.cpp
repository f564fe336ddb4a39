#include "qmt-lib/encoding.h"

#include <gtest/gtest.h>

#include "qmt-lib/sign_hashing.h"
#include "tests/support/results.h"

// The engine's tests have OpenSSL verify signatures over these encodings, for every hash.
namespace qmt_lib {
namespace {

using namespace qmt::test;
using enum RsaEncoding;
using enum SignHashingAlgorithm;

const ByteView kMessage = bytes_of("abc");

TEST(EncodeHash, PkcsV15PadsTheDigestInfoAndIgnoresSalts) {
  const auto [block, salt] =
      must(encode_hash(RsaSsaPkcsV15, kMessage, SHA2_256, 256, 7, hex("01")));
  EXPECT_EQ(block,
            concat(hex("0001"), Bytes(202, 0xff), hex("00 3031300d060960864801650304020105000420"),
                   get_hash(SHA2_256, kMessage)));
  EXPECT_EQ(salt, std::nullopt);
}

// Computed in Python from RFC 8017. The mask takes two blocks and sets the top bit.
TEST(EncodeHash, PssMatchesAnOutsideComputation) {
  EXPECT_EQ(to_hex(must(encode_hash(RsaSsaPss, kMessage, SHA2_256, 72, 4, hex("01020304"))).block),
            "2089f72396cf5a67bd450954f46332a051dbc331e53aa757b747d9ce726fa8ab03be2100658aacc1bd1f78"
            "d29d9f333ecb4c6e89e5267038a5cad45559496158e823125a9d5171bc");
}

TEST(EncodeHash, PssDrawsTwentyBytesOfSaltThatRepeatTheEncoding) {
  const EncodedMessage first = must(encode_hash(RsaSsaPss, kMessage, SHA2_512, 256, {}, {}));
  EXPECT_EQ(first.salt.value().size(), 20);
  EXPECT_NE(must(encode_hash(RsaSsaPss, kMessage, SHA2_512, 256, {}, {})).block, first.block);
  EXPECT_EQ(must(encode_hash(RsaSsaPss, kMessage, SHA2_512, 256, {}, first.salt)).block,
            first.block);
}

TEST(EncodeHash, RefusesWhatCannotBeEncoded) {
  const std::string too_small = R"(InvalidPssEncoding("encode_pss encoding size is too small )"
                                R"(compared to hash and salt_length!"))";
  const struct {
    RsaEncoding scheme;
    std::size_t k;
    std::optional<std::uint64_t> salt_len;
    std::optional<Bytes> known_salt;
    std::string expected;
  } cases[] = {
      {RsaSsaPss, 256, 190, {}, "ok"},
      {RsaSsaPss, 256, 191, {}, too_small},
      {RsaSsaPss, 256, UINT64_MAX - 1, {}, too_small},
      {RsaSsaPss, 65, 0, {}, too_small},
      {RsaSsaPss,
       256,
       {},
       Bytes(32),
       R"(InvalidPssEncoding("encode_pss with known_salt failed: the length of known_salt and )"
       R"(salt_length do not match!"))"},
      {RsaSsaPkcsV15, 94, {}, {}, "ok"},
      {RsaSsaPkcsV15,
       93,
       {},
       {},
       R"(InvalidSsaEncoding("encode_pkcs_v15 encoding size is too small compared to hash!"))"},
      {RsaEsPkcsV15,
       256,
       {},
       {},
       R"(UnsupportedRsaEncodingType { message: "Unsupported RSA encoding. Only RSA PKCS v1.5 )"
       R"((signatures) and PSS are implemented", type_: RsaEsPkcsV15 })"},
  };
  for (const auto& [scheme, k, salt_len, known_salt, expected] : cases) {
    EXPECT_EQ(outcome(encode_hash(scheme, kMessage, SHA2_512, k, salt_len, known_salt)), expected);
  }
}

}  // namespace
}  // namespace qmt_lib
