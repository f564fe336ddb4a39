#include "tarnix-crypto/twopartyrsa/rsa_private_key.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "base/openssl.h"
#include "tests/support/core/two_parties.h"

namespace tarnix_crypto {
namespace {

// A prime of 1024 bits in 128 bytes: two more than a multiple of e, so that e has an inverse
// modulo the totient of any two of them, and with its top two bits set, so that the product of
// any two of them has 2048 bits.
SecretBytes prime() {
  const openssl::BigNumContext context(BN_CTX_new());
  const openssl::BigNum number(BN_new());
  const openssl::BigNum e(BN_new());
  const openssl::BigNum two(BN_new());
  openssl::require(context && number && e && two && BN_set_word(e.get(), 65537) == 1 &&
                   BN_set_word(two.get(), 2) == 1);
  SecretBytes bytes(128);
  while (bytes.front() < 0xC0) {
    openssl::require(BN_generate_prime_ex2(number.get(), 1024, 0, e.get(), two.get(), nullptr,
                                           context.get()) == 1 &&
                     BN_bn2binpad(number.get(), bytes.data(), 128) == 128);
  }
  return bytes;
}

// Compared as bytes, one prime written once with a zero in front would pass for two primes.
TEST(RsaPrivateKey, TakesPrimesOfHalfTheKeysSizeEach) {
  const SecretBytes p = prime();
  const SecretBytes q = prime();
  const SecretBytes padded_p = concat<SecretBytes>(Bytes{0}, p);
  const SecretBytes padded_q = concat<SecretBytes>(Bytes{0}, q);
  const struct {
    const char* name;
    ByteView p;
    ByteView q;
    RsaModulusSize size;
    std::string result;  // "a key", "none" for a search that goes on, or the error
  } cases[] = {
      {"two primes", p, q, RsaModulusSize::RSA2048, "a key"},
      {"one prime twice", p, p, RsaModulusSize::RSA2048, "none"},
      {"one prime, once with a zero in front", padded_p, p, RsaModulusSize::RSA2048,
       "RSA primes of 129 and 128 bytes for a modulus of 2048 bits"},
      {"one prime, the second time with a zero in front", p, padded_p, RsaModulusSize::RSA2048,
       "RSA primes of 128 and 129 bytes for a modulus of 2048 bits"},
      {"two primes with a zero in front", padded_p, padded_q, RsaModulusSize::RSA2048,
       "RSA primes of 129 and 129 bytes for a modulus of 2048 bits"},
      {"a prime cut short", ByteView(p).last(127), q, RsaModulusSize::RSA2048,
       "RSA primes of 127 and 128 bytes for a modulus of 2048 bits"},
      {"primes for a smaller key", p, q, RsaModulusSize::RSA3072,
       "RSA primes of 128 and 128 bytes for a modulus of 3072 bits"},
  };
  for (const auto& [name, first, second, size, result] : cases) {
    const auto key = RsaPrivateKeyType::of_primes(first, second, size);
    EXPECT_EQ(!key ? outcome(key) : *key ? "a key" : "none", result) << name;
  }
}

}  // namespace
}  // namespace tarnix_crypto
