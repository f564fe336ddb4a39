#include "tarnix-crypto/twopartyrsa/rsa_private_key.h"

#include <array>

#include "base/openssl.h"

namespace tarnix_crypto {
namespace {

constexpr std::array<std::uint8_t, 3> kPublicExponent{0x01, 0x00, 0x01};

openssl::BigNum new_secret() {
  openssl::BigNum number(BN_secure_new());
  openssl::require(number != nullptr);
  BN_set_flags(number.get(), BN_FLG_CONSTTIME);
  return number;
}

// OpenSSL's own key generation is three times slower, and inverts e modulo lcm(p - 1, q - 1).
openssl::BigNum random_prime(int bits, BN_CTX* context) {
  openssl::BigNum prime = new_secret();
  openssl::require(
      BN_generate_prime_ex2(prime.get(), bits, 0, nullptr, nullptr, nullptr, context) == 1);
  return prime;
}

Result<BigNumber> product(const BIGNUM* a, const BIGNUM* b, RsaModulusSize size, BN_CTX* context) {
  const openssl::BigNum result = new_secret();
  SecretBytes bytes(byte_count(size));
  openssl::require(BN_mul(result.get(), a, b, context) == 1 &&
                   BN_bn2binpad(result.get(), bytes.data(), static_cast<int>(bytes.size())) >= 0);
  return BigNumber::from_slice(bytes);
}

}  // namespace

Result<RsaPrivateKeyType> RsaPrivateKeyType::generate(RsaModulusSize size) {
  const openssl::BigNumContext context(BN_CTX_secure_new());
  openssl::require(context != nullptr);
  const int prime_bits = static_cast<int>(bit_count(size) / 2);

  RsaPrivateKeyType key;
  key.e_ = QMT_TRY(BigNumber::from_slice(kPublicExponent));
  while (true) {
    const openssl::BigNum p = random_prime(prime_bits, context.get());
    const openssl::BigNum q = random_prime(prime_bits, context.get());
    key.n_ = QMT_TRY(product(p.get(), q.get(), size, context.get()));
    if (BN_cmp(p.get(), q.get()) == 0 || key.n_.bit_length() != bit_count(size)) continue;

    openssl::require(BN_clear_bit(p.get(), 0) == 1 && BN_clear_bit(q.get(), 0) == 1);
    const BigNumber totient = QMT_TRY(product(p.get(), q.get(), size, context.get()));
    if (auto d = key.e_.mod_inv(totient)) {
      key.d_ = *std::move(d);
      return key;
    }
  }
}

}  // namespace tarnix_crypto
