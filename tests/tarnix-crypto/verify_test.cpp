/*
 * Checks RSA public key parsing and signature verification with keys taken from a two-party setup.
 * The parties' shares and a signature made by both feed verify, and outcome turns each result into
 * text, so a test compares either "ok" or the exact error. Where OpenSSL's error queue is
 * inspected, it must be empty even after refused input.
 */
#include "tarnix-crypto/verify.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "tests/support/core/two_parties.h"

namespace tarnix_crypto {
namespace {

using enum RsaEncoding;
using enum SignHashingAlgorithm;
using enum VerificationKey::Kind;

constexpr std::string_view kInvalid = "signature error: verification error";

// Builds the PKCS #1 key by hand around the shared modulus. The lengths are fixed: 0x010a is 266
// bytes, made of 4 + 257 for the modulus and 5 for the exponent 65537. The 257 counts a 00 byte
// that keeps the number positive, so this only fits a 256-byte modulus.
Bytes der_of(const TwoParties& parties) {
  return concat(hex("3082010a 0282010100"), parties.device_keys().modulus.to_vec(),
                hex("0203010001"));
}

TEST(RsaPublicKey, NamesTheFirstThingWrongWithItsNumbers) {
  const std::string largest(1024, 'f');
  // Several rows have two faults and so pin the order of the checks. The 4097-bit modulus is named
  // before its zero exponent, 2^64 as exponent before the even modulus 4, and an even exponent
  // above the limit is "invalid" rather than "too large". The limit itself is 2^33 - 1, which
  // passes, while 2^33 + 1 does not. A leading 00 does not count towards the 4096 bits.
  const std::tuple<std::string, std::string, std::string_view> cases[] = {
      {"00" + largest, "03", "ok"},
      {largest, "01ffffffff", "ok"},
      {"01" + largest, "00", "modulus too large"},
      {"04", "010000000000000000", "public exponent too large"},
      {"0b", "0b", "invalid modulus"},
      {"0c", "02", "invalid modulus"},
      {largest, "00", "invalid exponent"},
      {largest, "0200000000", "invalid exponent"},
      {largest, "01", "public exponent too small"},
      {largest, "0200000001", "public exponent too large"},
  };
  for (const auto& [n, e, expected] : cases) {
    EXPECT_EQ(outcome(RsaPublicKeyType::create(number(n), number(e))), expected) << e;
  }
}

TEST(RsaPublicKey, ReadsOnlyStrictPkcs1Der) {
  // The second key has a 128-byte modulus, the shortest that needs the long length form 81 80. Its
  // top byte 7f leaves the sign bit clear, so no 00 goes in front.
  for (const Bytes& der : {hex("3007 020200c5 020103"),
                           concat(hex("308186 028180"), Bytes(128, 0x7f), hex("020103"))}) {
    EXPECT_EQ(must(RsaPublicKeyType::from_pkcs1_der(der)).to_pkcs1_der(), der);
  }

  for (const char* bad : {
           "",
           "3007 020200c5 0201",       // cut short
           "3007 020200c5 020103 00",  // a byte behind it
           "3006 0201c5 020103",       // a negative modulus
           "308107 020200c5 020103",   // a length that is not the shortest
           "3006 020100 020100",       // zeros
           "3007 020200c4 020103",     // an even modulus
           "301b 300d06092a864886f70d0101010500 030a00 3007020200c5020103",  // SubjectPublicKeyInfo
       }) {
    EXPECT_FALSE(RsaPublicKeyType::from_pkcs1_der(hex(bad))) << bad;
  }
  EXPECT_EQ(ERR_peek_error(), 0);
}

TEST(Verify, TakesAPublicKeyOrEitherShare) {
  const TwoParties parties = TwoParties::of();
  const Bytes signature = parties.sign();
  const Bytes der = der_of(parties);
  // The service share loses its last four bytes to be read as RsaKeyShareBlob, while the device
  // share goes in whole as RsaKeysetBlob. This is a view, so parties has to outlive it.
  const ByteView unversioned = ByteView(parties.service).first(parties.service.size() - 4);

  // A changed message and a signature of 256 ff bytes, a number no 2048-bit modulus exceeds, must
  // end in the same error for each kind of key.
  for (const VerificationKey& key :
       {VerificationKey{RsaPublicKeyDer, der}, VerificationKey{RsaKeysetBlob, parties.device},
        VerificationKey{RsaKeyShareBlob, unversioned}}) {
    EXPECT_EQ(outcome(verify(signature, kMessage, key, kPkcsSha256)), "ok");
    EXPECT_EQ(outcome(verify(signature, kMessage.subspan(1), key, kPkcsSha256)), kInvalid);
    EXPECT_EQ(outcome(verify(Bytes(256, 0xff), kMessage, key, kPkcsSha256)), kInvalid);
  }
  EXPECT_EQ(ERR_peek_error(), 0);
  EXPECT_EQ(outcome(verify(signature, kMessage, {EcdsaKey, der}, kPkcsSha256)),
            "ECDSA is not supported by this module");
  // The default SignType names no padding, which is an error too, but the empty blob is reported:
  // the key is read before the scheme is judged.
  EXPECT_EQ(outcome(verify(signature, kMessage, {RsaKeysetBlob, {}}, SignType{})),
            "unexpected end of input");
}

TEST(Verify, HoldsASignatureToItsExactSignType) {
  const TwoParties parties = TwoParties::of();
  const Bytes signature = parties.sign({SHA2_512, RsaSsaPss, 64});
  // The signature has a 64-byte salt. A known salt in the sign type does not affect verification,
  // hence "ok" in the first row. SHA3_512 has a digest of the same length, so only the algorithm
  // tells it apart, and leaving the salt length out does not mean that any length will do.
  const std::pair<SignType, std::string_view> cases[] = {
      {{SHA2_512, RsaSsaPss, 64, hex("00")}, "ok"},
      {{SHA3_512, RsaSsaPss, 64}, kInvalid},
      {{SHA2_512, RsaSsaPkcsV15}, kInvalid},
      {{SHA2_512, RsaSsaPss}, kInvalid},
      // Cut to an int these would be 64, "as long as the digest" and "any length".
      {{SHA2_512, RsaSsaPss, (1ULL << 32) + 64}, kInvalid},
      {{SHA2_512, RsaSsaPss, UINT64_MAX}, kInvalid},
      {{SHA2_512, RsaSsaPss, UINT32_MAX - 1}, kInvalid},
      {{SHA2_512}, "Invalid padding scheme to verify RSA signature: None!"},
      {{SHA2_512, RsaEsOaep},
       "Invalid signature padding scheme to verify RSA signature: RsaEsOaep!"},
  };
  for (const auto& [sign_type, expected] : cases) {
    EXPECT_EQ(outcome(verify(signature, kMessage, {RsaKeysetBlob, parties.device}, sign_type)),
              expected);
  }
}

TEST(Verify, NeedsTheLeadingZeroOfASignature) {
  const TwoParties parties = TwoParties::of();
  const BigNumber d = parties.private_exponent();
  const BigNumber n = parties.device_keys().modulus;
  SecretBytes signature;
  // PSS draws a new salt on each turn and so gives a new block to raise to d; a padding without
  // randomness would repeat one signature forever. The loop also relies on to_vec keeping leading
  // zeros.
  do {  // about one salt in two hundred gives such a signature
    const Bytes block = must(encode_hash(RsaSsaPss, kMessage, SHA2_256, 256, {}, {})).block;
    signature = must(must(BigNumber::from_slice(block)).mod_exp(d, n)).to_vec();
  } while (signature.front() != 0);

  const VerificationKey key{RsaKeysetBlob, parties.device};
  const SignType pss{SHA2_256, RsaSsaPss};
  EXPECT_EQ(outcome(verify(signature, kMessage, key, pss)), "ok");
  // Without the zero the number is unchanged, but the signature is 255 bytes long and must be
  // refused for its length alone.
  EXPECT_EQ(outcome(verify(ByteView(signature).subspan(1), kMessage, key, pss)), kInvalid);
}

}  // namespace
}  // namespace tarnix_crypto
