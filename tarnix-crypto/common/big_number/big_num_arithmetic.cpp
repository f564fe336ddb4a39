// The arithmetic of BigNumber. Secret limbs reach only the functions that GMP documents as free of
// side channels: mpn_sec_*, mpn_cnd_*, mpn_add_n and mpn_sub_n. The *_vartime operations take
// public values alone to the quickest of GMP's and OpenSSL's ordinary functions.
#include <algorithm>
#include <span>

#include <gmp.h>

#include "base/declassify.h"
#include "base/openssl.h"
#include "tarnix-crypto/common/big_number/crypto_big_num.h"

namespace tarnix_crypto {
namespace {

using Limbs = BigNumber::Limbs;
using LimbView = std::span<const mp_limb_t>;
static_assert(std::is_same_v<Limbs::value_type, mp_limb_t> &&
              GMP_NUMB_BITS == BigNumber::kLimbBits);

mp_size_t count(LimbView limbs) { return std::ssize(limbs); }

// Zero limbs are added at the top, or limbs dropped there.
Limbs resized(Limbs limbs, std::size_t width) {
  limbs.resize(width);
  return limbs;
}

// GMP divides only by a number whose top limb is not zero. For public values only.
Result<LimbView> divisor(LimbView limbs) {
  while (!limbs.empty() && limbs.back() == 0) limbs = limbs.first(limbs.size() - 1);
  if (limbs.empty()) return fail("BigNumber modulus is zero");
  return limbs;
}

Result<LimbView> odd_divisor(LimbView limbs) {
  if (limbs.front() % 2 == 0) return fail("BigNumber modulus is not odd");
  return divisor(limbs);
}

Result<> check_width(const BigNumber& operand, std::size_t limit) {
  if (operand.width() > limit) return fail("BigNumber operand is too wide for its modulus");
  return {};
}

// As wide as both factors together.
Limbs product(LimbView a, LimbView b) {
  if (a.size() < b.size()) std::swap(a, b);
  Limbs result(a.size() + b.size());
  Limbs scratch(mpn_sec_mul_itch(count(a), count(b)));
  mpn_sec_mul(result.data(), a.data(), count(a), b.data(), count(b), scratch.data());
  return result;
}

// As wide as the divisor.
Limbs remainder(Limbs value, LimbView by) {
  value.resize(std::max(value.size(), by.size()));
  Limbs scratch(mpn_sec_div_r_itch(count(value), count(by)));
  mpn_sec_div_r(value.data(), count(value), by.data(), count(by), scratch.data());
  return resized(std::move(value), by.size());
}

// a - b, plus the modulus when that is negative. All three have one width.
Limbs difference(Limbs a, LimbView b, LimbView modulus) {
  const mp_limb_t borrow = mpn_sub_n(a.data(), a.data(), b.data(), count(a));
  mpn_cnd_add_n(borrow, a.data(), a.data(), modulus.data(), count(a));
  return a;
}

Result<Limbs> inverse_modulo_odd(const Limbs& value, LimbView modulus) {
  Limbs reduced = remainder(value, modulus);
  Limbs result(modulus.size());
  Limbs scratch(mpn_sec_invert_itch(count(modulus)));
  const mp_bitcnt_t steps = 2 * modulus.size() * BigNumber::kLimbBits;
  int invertible = mpn_sec_invert(result.data(), reduced.data(), modulus.data(), count(modulus),
                                  steps, scratch.data());
  // Whether there is an inverse is the outcome that the caller sees, so it is no secret.
  qmt::declassify(std::span(&invertible, 1));
  if (invertible == 0) return fail("BigNumber operand has no inverse");
  return result;
}

// GMP inverts only modulo an odd number, so the two change places: with t = -1/m mod a, the
// number mt + 1 is a multiple of a, and the quotient is the inverse of a modulo m.
Result<Limbs> inverse_modulo_even(LimbView value, const Limbs& modulus) {
  if (value.front() % 2 == 0) return fail("BigNumber operand has no inverse");
  const LimbView a = QMT_TRY(divisor(value));
  const Limbs t = difference(Limbs(a.size()), QMT_TRY(inverse_modulo_odd(modulus, a)), a);

  Limbs multiple = product(modulus, t);
  multiple.front() |= 1;  // adds one, as the product is even
  Limbs quotient(modulus.size());
  Limbs scratch(mpn_sec_div_qr_itch(count(multiple), count(a)));
  mpn_sec_div_qr(quotient.data(), multiple.data(), count(multiple), a.data(), count(a),
                 scratch.data());
  return quotient;
}

// A number that GMP allocates, and frees unwiped: for public values only.
struct PublicInteger {
  PublicInteger() { mpz_init(value); }
  PublicInteger(const PublicInteger&) = delete;
  PublicInteger& operator=(const PublicInteger&) = delete;
  ~PublicInteger() { mpz_clear(value); }

  mpz_t value;
};

openssl::BigNum to_openssl(const BigNumber& number) {
  const SecretBytes bytes = number.to_vec();
  openssl::BigNum converted(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  openssl::require(converted != nullptr);
  return converted;
}

}  // namespace

bool BigNumber::is_below(const BigNumber& other) const {
  const std::size_t common = std::max(width(), other.width());
  Limbs a = resized(limbs_, common);
  const Limbs b = resized(other.limbs_, common);
  return mpn_sub_n(a.data(), a.data(), b.data(), count(a)) != 0;
}

BigNumber BigNumber::times(const BigNumber& other) const {
  return {product(limbs_, other.limbs_), width() + other.width()};
}

Result<BigNumber> BigNumber::nnmod(const BigNumber& modulus) const {
  return BigNumber(remainder(limbs_, QMT_TRY(divisor(modulus.limbs_))), modulus.width());
}

Result<BigNumber> BigNumber::mod_add(const BigNumber& other, const BigNumber& modulus) const {
  QMT_TRY(check_width(*this, modulus.width() + 1));
  QMT_TRY(check_width(other, modulus.width() + 1));

  const std::size_t room = modulus.width() + 2;
  Limbs sum = resized(limbs_, room);
  mpn_add_n(sum.data(), sum.data(), resized(other.limbs_, room).data(), count(sum));
  return BigNumber(std::move(sum), room).nnmod(modulus);
}

Result<BigNumber> BigNumber::mod_sub(const BigNumber& other, const BigNumber& modulus) const {
  QMT_TRY(check_width(*this, modulus.width() + 1));
  QMT_TRY(check_width(other, modulus.width() + 1));

  // To refuse an operand that is not below the modulus would be to branch on a share.
  const LimbView m = QMT_TRY(divisor(modulus.limbs_));
  return BigNumber(difference(remainder(limbs_, m), remainder(other.limbs_, m), m),
                   modulus.width());
}

Result<BigNumber> BigNumber::mod_mul(const BigNumber& other, const BigNumber& modulus) const {
  const LimbView m = QMT_TRY(odd_divisor(modulus.limbs_));
  QMT_TRY(check_width(*this, modulus.width()));
  QMT_TRY(check_width(other, modulus.width()));
  return BigNumber(remainder(product(limbs_, other.limbs_), m), modulus.width());
}

Result<BigNumber> BigNumber::mod_exp(const BigNumber& exponent, const BigNumber& modulus) const {
  const LimbView m = QMT_TRY(odd_divisor(modulus.limbs_));
  QMT_TRY(check_width(*this, modulus.width()));

  const mp_bitcnt_t exponent_bits = exponent.width() * kLimbBits;
  Limbs power(m.size());
  Limbs scratch(mpn_sec_powm_itch(count(limbs_), exponent_bits, count(m)));
  mpn_sec_powm(power.data(), limbs_.data(), count(limbs_), exponent.limbs_.data(), exponent_bits,
               m.data(), count(m), scratch.data());
  return BigNumber(std::move(power), modulus.width());
}

Result<BigNumber> BigNumber::mod_inv(const BigNumber& modulus) const {
  // An even modulus may be secret, but whether it is zero the outcome tells anyway.
  bool zero = modulus.is_zero();
  qmt::declassify(std::span(&zero, 1));
  if (zero) return fail("BigNumber modulus is zero");
  QMT_TRY(check_width(*this, modulus.width() + 1));
  if (!modulus.is_odd()) {
    return BigNumber(QMT_TRY(inverse_modulo_even(limbs_, modulus.limbs_)), modulus.width());
  }
  const LimbView m = QMT_TRY(divisor(modulus.limbs_));
  return BigNumber(QMT_TRY(inverse_modulo_odd(limbs_, m)), modulus.width());
}

// OpenSSL's Montgomery exponentiation takes about three quarters of the time of GMP's mpz_powm.
Result<BigNumber> BigNumber::mod_exp_vartime(const BigNumber& exponent,
                                             const BigNumber& modulus) const {
  QMT_TRY(odd_divisor(modulus.limbs_));
  QMT_TRY(check_width(*this, modulus.width()));

  const openssl::BigNumContext context(BN_CTX_new());
  const openssl::BigNum power(BN_new());
  openssl::require(context && power &&
                   BN_mod_exp_mont(power.get(), to_openssl(*this).get(), to_openssl(exponent).get(),
                                   to_openssl(modulus).get(), context.get(), nullptr) == 1);
  SecretBytes bytes(modulus.width() * (kLimbBits / 8));
  openssl::require(BN_bn2binpad(power.get(), bytes.data(), static_cast<int>(bytes.size())) > 0);
  return from_slice(bytes);
}

// GMP's extended Euclid takes a fortieth of the time of OpenSSL's inversion. The limbs are only
// lent to it.
Result<BigNumber> BigNumber::mod_inv_vartime(const BigNumber& modulus) const {
  if (modulus.is_zero()) return fail("BigNumber modulus is zero");
  QMT_TRY(check_width(*this, modulus.width() + 1));
  const LimbView m = QMT_TRY(divisor(modulus.limbs_));

  __mpz_struct value{};
  __mpz_struct by{};
  PublicInteger inverse;
  if (mpz_invert(inverse.value, mpz_roinit_n(&value, limbs_.data(), count(limbs_)),
                 mpz_roinit_n(&by, m.data(), count(m))) == 0) {
    return fail("BigNumber operand has no inverse");
  }
  Limbs limbs(modulus.width());
  std::copy_n(mpz_limbs_read(inverse.value), mpz_size(inverse.value), limbs.begin());
  return BigNumber(std::move(limbs), modulus.width());
}

}  // namespace tarnix_crypto
