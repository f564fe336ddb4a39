/*
 * Pins down the MessagePack form of a key share and the four version bytes that follow it. A share
 * is written as an array but read from an array or a map, and both must write back to the same
 * bytes. The other tests look at errors: their wording, and that they give away nothing of the
 * private share.
 */
#include <gtest/gtest.h>

#include "tests/support/core/two_parties.h"

namespace tarnix_crypto {
namespace {

// Its numbers differ, so that no two fields can be confused.
const Bytes kBlob = concat(hex("96 c408 00000000000000c5 a7"), "RSA3072",
                           hex("c408 0000000000010001 c410 0000000000000000 0000000000000002"
                               "c408 00000000000000fb dc0020 7f cc80"),
                           Bytes(30), hex("02020621"));

TEST(RsaKeyShare, HasFixedBytes) {
  const RsaKeyShare keys{.modulus = number("c5"),
                         .modulus_size = RsaModulusSize::RSA3072,
                         .public_exponent = number("010001"),
                         .private_share = number("00 0000000000000002"),
                         .refresh_prime = number("fb"),
                         .key_share_id = {0x7f, 0x80}};
  EXPECT_EQ(to_hex(write_rsa_key_share(keys)), to_hex(kBlob));
}

TEST(RsaKeyShare, ReadsTheArrayAndTheMapAlike) {
  // The map has its keys in reverse order, the size as a number, the identifier as a binary,
  // shorter integers and no version at the end. Writing undoes all of this: c5 is widened to eight
  // bytes, and 02020621 is added.
  const Bytes map = concat(hex("86 ac"), "key_share_id", hex("c420 7f80"), Bytes(30),  //
                           hex("ad"), "refresh_prime", hex("c401 fb"),                 //
                           hex("ad"), "private_share", hex("c409 000000000000000002"), hex("af"),
                           "public_exponent", hex("c403 010001"),  //
                           hex("ac"), "modulus_size", hex("01"),   //
                           hex("a7"), "modulus", hex("c401 c5"));
  for (const Bytes& form : {kBlob, map}) {
    EXPECT_EQ(to_hex(write_rsa_key_share(must(read_rsa_key_share(form)))), to_hex(kBlob));
  }
  EXPECT_EQ(outcome(read_rsa_key_share(hex("90"))),
            "invalid length 0, expected struct RsaKeyShare with 6 elements");
  // A binary is read as a sequence of its bytes, so 7 is tried as the modulus.
  EXPECT_EQ(outcome(read_rsa_key_share(hex("c4 01 07"))),
            "invalid type: integer `7`, expected struct BigNumber");
}

TEST(RsaKeyShare, NoDamagedByteBringsTheShareIntoTheError) {
  RsaKeyShare keys = must(read_rsa_key_share(kBlob));
  keys.private_share = must(BigNumber::from_slice(Bytes(272, 'S')));
  const SecretBytes sound = write_rsa_key_share(keys);
  // The 40 places cover the 29 bytes before the share, its header c5 0110 and its first eight
  // bytes. A damaged header can turn the share into a text or another type, whose value an error
  // might quote.
  for (std::size_t place = 0; place < 40; ++place) {
    for (int byte = 0; byte <= 0xff; ++byte) {
      SecretBytes damaged = sound;
      damaged[place] = static_cast<std::uint8_t>(byte);
      const std::string error = outcome(read_rsa_key_share(damaged));
      ASSERT_FALSE(error.contains("SSSS")) << error;
    }
  }
}

TEST(KeyVersion, DependsOnTheLastByteAlone) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"02020610", "EcdsaP256"},
      {"99 ffffff20", "Rsa2048"},
      {"02020621", "Rsa3072"},
      {"02020622", "Rsa4096"},
      {"02020630", "Aes128Ecb"},
      {"02020631", "Aes128Ctr"},
      {"02020623", "UnsupportedMPCId { id: 35 }"},
      {"020620", "Broadcast is less than 4 bytes and does not include key version"},
  };
  for (const auto& [blob, expected] : cases) {
    const auto version = KeyVersion::read(hex(blob));
    EXPECT_EQ(version ? std::string(name_of(version->algorithm)) : outcome(version), expected);
  }
  EXPECT_EQ(KeyVersion::read(hex("02020623")).error().kind(), Error::Kind::UnsupportedMPCId);
}

}  // namespace
}  // namespace tarnix_crypto
