/*
 * Checks RSA key generation by what the two parties send and keep. Party 1 makes the key, keeps
 * one share and broadcasts the other; party 2 checks the modulus size, stores its share and
 * answers with a version alone. The key's arithmetic is redone in GMP, independently of BigNumber,
 * to show that the shares belong to a real RSA key.
 */
#include "tarnix-crypto/twopartyrsa/keygen.h"

#include <gmock/gmock.h>
#include <gmpxx.h>

#include "tests/support/core/two_parties.h"

namespace tarnix_crypto {
namespace {

using testing::EndsWith;
using testing::StartsWith;

mpz_class integer(const BigNumber& value) { return mpz_class(to_hex(value.to_vec()), 16); }

TEST(KeyGen, DealsTwoSharesUnderOneFreshIdentifier) {
  const RsaRoundOutput dealt = run(RsaRound::KeyGenParty1, concat(hex("a7"), "RSA2048"));
  const RsaRoundOutput kept = run(RsaRound::KeyGenParty2, dealt.broadcast);
  EXPECT_EQ(to_hex(dealt.broadcast), "91" + to_hex(kept.state));
  EXPECT_EQ(to_hex(kept.broadcast), "02020620");
  EXPECT_EQ(kept.key_share_id, dealt.key_share_id);

  for (const SecretBytes& blob : {dealt.state, kept.state}) {
    const RsaKeyShare keys = must(read_rsa_key_share(blob));
    EXPECT_THAT(to_hex(blob), AllOf(StartsWith("96c50100"), EndsWith("02020620")));
    EXPECT_EQ(to_hex(keys.public_exponent.to_vec()), "0000000000010001");
    EXPECT_EQ(keys.private_share.width(), 34);
    EXPECT_TRUE(keys.private_share.is_below(keys.refresh_prime));
    EXPECT_TRUE(keys.modulus.is_below(keys.private_share)) << "the share does not hide d";
    EXPECT_EQ(keys.key_share_id, dealt.key_share_id);
  }

  const RsaKeyShare one = must(read_rsa_key_share(dealt.state));
  const RsaKeyShare other = TwoParties::of().device_keys();
  EXPECT_NE(one.modulus.to_vec(), other.modulus.to_vec());
  EXPECT_NE(one.private_share.to_vec(), other.private_share.to_vec());
  EXPECT_NE(one.key_share_id, other.key_share_id);
}

// If ed - 1 = k(p - 1)(q - 1), then k is (ed - 1) / n rounded up, and that gives away p and q.
TEST(KeyGen, SharesAddUpToTheInverseOfEModuloTheTotient) {
  const TwoParties parties = TwoParties::of();
  const mpz_class n = integer(parties.device_keys().modulus);
  // With n = 55, e = 3 and d = 27 the multiple is 80 and k is 80 / 55 + 1 = 2, so the totient is
  // 40 and p + q is 56 - 40 = 16. The gap is then the root of 256 - 220, which is 6, and the
  // primes are 11 and 5.
  const mpz_class multiple = 65537 * integer(parties.private_exponent()) - 1;
  const mpz_class sum = n + 1 - multiple / (multiple / n + 1);
  const mpz_class gap = sqrt(sum * sum - 4 * n);
  const mpz_class p = (sum + gap) / 2;
  const mpz_class q = (sum - gap) / 2;
  EXPECT_TRUE(p * q == n && p != q);
  for (const mpz_class& prime : {p, q}) {
    EXPECT_EQ(mpz_sizeinbase(prime.get_mpz_t(), 2), 1024);
    EXPECT_NE(mpz_probab_prime_p(prime.get_mpz_t(), 10), 0);
  }
}

TEST(KeyGen, EachSizeHasARefreshPrimeOfItsOwn) {
  for (const RsaModulusSize size : variants<RsaModulusSize>.values) {
    const BigNumber prime = refresh_prime_for(size);
    // For 2048 this is 2168 bits, or 271 bytes, which whole limbs round up to 272: 16 more than
    // the modulus has.
    EXPECT_EQ(prime.bit_length(), bit_count(size) + 120);
    EXPECT_EQ(prime.to_vec().size(), byte_count(size) + 16);
    EXPECT_NE(mpz_probab_prime_p(integer(prime).get_mpz_t(), 1), 0);
  }
}

TEST(KeyGen, Party2ChecksTheModulusSizeAndKeepsTheVersionItReceived) {
  const SecretBytes share = TwoParties::of().service;
  // The share still ends in its own version, so two versions stand in a row. Party 2 keeps the
  // last four bytes with its share and drops the four before them, yet answers with 02020620.
  const auto broadcast = concat<SecretBytes>(hex("91"), share, hex("aabbcc10"));

  const RsaRoundOutput kept = run(RsaRound::KeyGenParty2, broadcast);
  EXPECT_EQ(to_hex(kept.broadcast), "02020620");
  EXPECT_EQ(to_hex(kept.state), to_hex(ByteView(share).first(share.size() - 4)) + "aabbcc10");

  const SecretBytes mislabelled = altered<TwoPRsaKeyGenParty1BroadcastOwned>(
      broadcast, [](auto& sent) { sent.their_key_share.modulus_size = RsaModulusSize::RSA3072; });
  EXPECT_EQ(outcome(rsa_receive(RsaRound::KeyGenParty2, mislabelled, {}, {})),
            "Modulus bit length and specified modulus_size do not match in RSA key generation: "
            "2048 3072!");
}

}  // namespace
}  // namespace tarnix_crypto
