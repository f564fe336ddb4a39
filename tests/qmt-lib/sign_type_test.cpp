/*
 * Pins down the MessagePack and JSON forms of the signing parameters, and the lookups from an
 * algorithm id to its family and modulus size. Expected bytes are spelled out by hand instead of
 * coming from the codec, so a writer and a reader that drift together still fail. Reads that
 * should succeed go through must; for those that should not, the error text itself is mostly
 * compared.
 */
#include <gtest/gtest.h>

#include "base/json_codec.h"
#include "base/msgpack_codec.h"
#include "qmt-lib/crypto_types.h"
#include "qmt-lib/sign_hashing.h"
#include "tests/support/results.h"

namespace qmt_lib {
namespace {

using namespace qmt::test;
using enum RsaEncoding;
using enum SignHashingAlgorithm;

TEST(SignType, HasFixedMessagePackBytes) {
  // Lead byte 94 opens an array of four, c0 is nil, and a8 a string of eight bytes. A salt is an
  // array of integers, so 80 becomes cc80 while 7f stays one byte. An empty salt (90) stays
  // distinct from an absent one (c0).
  const std::pair<SignType, Bytes> cases[] = {
      {{SHA2_256}, concat(hex("94 a8"), "SHA2_256", hex("c0 c0 c0"))},
      {{SHA2_256, RsaSsaPkcsV15},
       concat(hex("94 a8"), "SHA2_256", hex("ad"), "RsaSsaPkcsV15", hex("c0 c0"))},
      {{SHA3_512, RsaSsaPss, 256, hex("00 7f 80 ff")},
       concat(hex("94 a8"), "SHA3_512", hex("a9"), "RsaSsaPss", hex("cd0100 94 00 7f cc80 ccff"))},
      {{SHA2_224, RsaEsOaep, UINT64_MAX, Bytes{}},
       concat(hex("94 a8"), "SHA2_224", hex("a9"), "RsaEsOaep", hex("cf ffffffffffffffff 90"))},
  };
  for (const auto& [sign_type, bytes] : cases) {
    EXPECT_EQ(to_hex(sign_type_to_msgpack(sign_type)), to_hex(bytes));
    EXPECT_EQ(must(msgpack::read<SignType>(bytes)), sign_type);
  }
}

TEST(SignType, IsAlsoReadByFieldNameAndVariantIndex) {
  // The keys come out of field order and two are left out. The trailing ab is the header of the
  // eleven-byte name that follows, not part of the salt abcd.
  const Bytes map =
      concat(hex("82 aa"), "known_salt", hex("c4 02 abcd ab"), "hashing_alg", hex("05"));
  EXPECT_EQ(must(msgpack::read<SignType>(map)), (SignType{SHA3_256, {}, {}, hex("abcd")}));
  EXPECT_EQ(outcome(msgpack::read<SignType>(hex("80"))), "missing field `hashing_alg`");
  EXPECT_EQ(outcome(msgpack::read<SignType>(hex("91 01"))),
            "invalid length 1, expected struct SignType with 4 elements");
  EXPECT_EQ(outcome(msgpack::read<SignType>(hex("c4 00"))),
            "invalid length 0, expected struct SignType with 4 elements");
  // A binary value is read as a sequence of its bytes, yet its 01 is refused as an integer, where
  // the 01 in the array above passes as a variant index.
  EXPECT_EQ(outcome(msgpack::read<SignType>(hex("c4 01 01"))),
            "invalid type: integer `1`, expected enum SignHashingAlgorithm");
}

TEST(SignType, WritesAbsentJsonMembersAsNull) {
  const auto sign_type = must(
      json::read<SignType>(bytes_of(R"({"padding_scheme":"RsaSsaPss","hashing_alg":"SHA2_384"})")));
  EXPECT_EQ(
      text_of(must(json::write(sign_type))),
      R"({"hashing_alg":"SHA2_384","padding_scheme":"RsaSsaPss","salt_len":null,"known_salt":null})");
}

TEST(RsaModulusSize, TravelsAsItsNameOrIndexAndNeverAsItsValue) {
  EXPECT_EQ(to_bytes(msgpack::write(RsaModulusSize::RSA2048)), concat(hex("a7"), "RSA2048"));
  EXPECT_EQ(must(msgpack::read<RsaModulusSize>(hex("01"))), RsaModulusSize::RSA3072);
  // cd 0800 is 2048, the size in bits, which is no variant index.
  EXPECT_FALSE(msgpack::read<RsaModulusSize>(hex("cd 0800")));
}

TEST(MpcAlgorithmId, KnowsItsFamilyAndSize) {
  const std::tuple<std::string, std::string_view, std::size_t> cases[] = {
      {"EcdsaP256", "Ecdsa", 0}, {"Rsa2048", "Rsa", 2048}, {"Rsa3072", "Rsa", 3072},
      {"Rsa4096", "Rsa", 4096},  {"Aes128Ecb", "Aes", 0},  {"Aes128Ctr", "Aes", 0},
  };
  for (const auto& [name, family, bits] : cases) {
    const auto id = must(json::from_value<MpcAlgorithmId>(name));
    const auto size = modulus_size_of(id);
    EXPECT_EQ(name_of(family_of(id)), family);
    EXPECT_EQ(size ? bit_count(*size) : 0, bits) << name;
  }
}

}  // namespace
}  // namespace qmt_lib
