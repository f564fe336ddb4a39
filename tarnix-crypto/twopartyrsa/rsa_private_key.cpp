#include "tarnix-crypto/twopartyrsa/rsa_private_key.h"

#include <array>

#include "base/bytes.h"
#include "base/declassify.h"
#include "base/openssl.h"

namespace tarnix_crypto {
namespace {

constexpr std::array<std::uint8_t, 3> kPublicExponent{0x01, 0x00, 0x01};

// OpenSSL's own key generation is three times slower, and inverts e modulo lcm(p - 1, q - 1).
SecretBytes random_prime(int bits, BN_CTX* context) {
  const openssl::BigNum prime(BN_secure_new());
  openssl::require(prime != nullptr);
  BN_set_flags(prime.get(), BN_FLG_CONSTTIME);
  SecretBytes bytes(bits / 8);
  openssl::require(
      BN_generate_prime_ex2(prime.get(), bits, 0, nullptr, nullptr, nullptr, context) == 1 &&
      BN_bn2binpad(prime.get(), bytes.data(), static_cast<int>(bytes.size())) >= 0);
  return bytes;
}

// p - 1 of an odd p.
Result<BigNumber> less_one(ByteView odd) {
  SecretBytes even = to_secret(odd);
  even.back() &= 0xFE;
  return BigNumber::from_slice(even);
}

}  // namespace

Result<RsaPrivateKeyType> RsaPrivateKeyType::generate(RsaModulusSize size) {
  const openssl::BigNumContext context(BN_CTX_secure_new());
  openssl::require(context != nullptr);
  const int prime_bits = static_cast<int>(bit_count(size) / 2);
  while (true) {
    const SecretBytes p = random_prime(prime_bits, context.get());
    const SecretBytes q = random_prime(prime_bits, context.get());
    if (auto key = QMT_TRY(of_primes(p, q, size))) return *std::move(key);
  }
}

Result<std::optional<RsaPrivateKeyType>> RsaPrivateKeyType::of_primes(ByteView p, ByteView q,
                                                                      RsaModulusSize size) {
  // Compared as bytes, a prime written once with a zero in front would pass for two, and n be its
  // square.
  if (p.size() != byte_count(size) / 2 || q.size() != byte_count(size) / 2) {
    return fail("RSA primes of {} and {} bytes for a modulus of {} bits", p.size(), q.size(),
                bit_count(size));
  }
  RsaPrivateKeyType key;
  key.e_ = QMT_TRY(BigNumber::from_slice(kPublicExponent));
  key.n_ = QMT_TRY(BigNumber::from_slice(p)).times(QMT_TRY(BigNumber::from_slice(q)));
  // The modulus is the key's public part, and primes found equal are thrown away.
  key.n_.declassify();
  bool equal = constant_time_equal(p, q);
  qmt::declassify(std::span(&equal, 1));
  if (equal || key.n_.bit_length() != bit_count(size)) return std::nullopt;

  const BigNumber totient = QMT_TRY(less_one(p)).times(QMT_TRY(less_one(q)));
  auto d = key.e_.mod_inv(totient);
  if (!d) return std::nullopt;
  key.d_ = *std::move(d);
  return key;
}

}  // namespace tarnix_crypto
