#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <gmpxx.h>
#include <openssl/bn.h>

#include "base/openssl.h"
#include "bench/figures.h"

namespace qmt::bench {
namespace {

constexpr int kModulusBits = 2048;
constexpr int kShareBits = 2176;
constexpr int kRefreshPrimeBits = 2168;
constexpr mp_size_t kLimbs = kModulusBits / GMP_NUMB_BITS;

using MontgomeryContext = Handle<BN_MONT_CTX, BN_MONT_CTX_free>;

// Exactly this many bits long.
mpz_class random_number(gmp_randclass& random, int bits) {
  mpz_class number = random.get_z_bits(bits);
  mpz_setbit(number.get_mpz_t(), bits - 1);
  return number;
}

openssl::BigNum to_openssl(const mpz_class& number) {
  BIGNUM* converted = nullptr;
  openssl::require(BN_hex2bn(&converted, number.get_str(16).c_str()) > 0);
  return openssl::BigNum(converted);
}

std::vector<mp_limb_t> limbs_of(const mpz_class& number, std::size_t count) {
  std::vector<mp_limb_t> limbs(count);
  std::copy_n(mpz_limbs_read(number.get_mpz_t()), mpz_size(number.get_mpz_t()), limbs.begin());
  return limbs;
}

}  // namespace

// Each part with the quickest function at hand for it: GMP's for the share and the inversion,
// OpenSSL's for the public powers, as nothing obliges a sign-in to use one library for all. Their
// times follow the lengths of the numbers, and the public powers the bits set as well, so random
// numbers of the right lengths stand in for a key's.
double sign_in_arithmetic_time() {
  static gmp_randclass random(gmp_randinit_default);
  mpz_class n = random_number(random, kModulusBits);
  mpz_setbit(n.get_mpz_t(), 0);
  const mpz_class share = random_number(random, kShareBits);
  const mpz_class refresh_prime = random_number(random, kRefreshPrimeBits);
  mpz_class encoded_message;
  mpz_class inverse;
  do {
    encoded_message = random.get_z_range(n);
  } while (mpz_invert(inverse.get_mpz_t(), encoded_message.get_mpz_t(), n.get_mpz_t()) == 0);

  const std::vector<mp_limb_t> modulus = limbs_of(n, kLimbs);
  const std::vector<mp_limb_t> base = limbs_of(encoded_message, kLimbs);
  const std::vector<mp_limb_t> exponent = limbs_of(share, kShareBits / GMP_NUMB_BITS);
  std::vector<mp_limb_t> power(kLimbs);
  std::vector<mp_limb_t> scratch(mpn_sec_powm_itch(kLimbs, kShareBits, kLimbs));

  const openssl::BigNum public_modulus = to_openssl(n);
  const openssl::BigNum public_base = to_openssl(inverse);
  const openssl::BigNum prime = to_openssl(refresh_prime);
  const openssl::BigNum public_exponent = to_openssl(65537);
  const openssl::BigNum result(BN_new());
  const openssl::BigNumContext context(BN_CTX_new());
  const MontgomeryContext montgomery(BN_MONT_CTX_new());
  openssl::require(result && context && montgomery &&
                   BN_MONT_CTX_set(montgomery.get(), public_modulus.get(), context.get()) == 1);
  const auto public_power = [&](const openssl::BigNum& of, const openssl::BigNum& by) {
    openssl::require(BN_mod_exp_mont(result.get(), of.get(), by.get(), public_modulus.get(),
                                     context.get(), montgomery.get()) == 1);
  };

  return cpu_time([&] {
    mpn_sec_powm(power.data(), base.data(), kLimbs, exponent.data(), kShareBits, modulus.data(),
                 kLimbs, scratch.data());
    mpz_invert(inverse.get_mpz_t(), encoded_message.get_mpz_t(), n.get_mpz_t());
    public_power(public_base, prime);
    for (int check = 0; check < 2; ++check) public_power(public_base, public_exponent);
  });
}

Progress::Progress(std::string_view measurement, int steps) : steps_(steps) {
  fmt::print(stderr, "Measuring {}\n", measurement);
}

void Progress::step() {
  constexpr auto kInterval = std::chrono::seconds(10);
  const std::scoped_lock lock(mutex_);
  ++done_;
  if (const auto now = std::chrono::steady_clock::now(); now - told_ >= kInterval) {
    fmt::print(stderr, "  {} of {}\n", done_, steps_);
    told_ = now;
  }
}

}  // namespace qmt::bench

int main() try {
  using namespace qmt::bench;
  fmt::print("{:<66}{:>12}{:>12}{:>7}{:>8}\n", "figure / reference", "measured", "reference",
             "ratio", "target");
  std::fflush(stdout);
  const auto print = [](const Figure& figure) {
    const double ratio = figure.measured / figure.reference;
    fmt::print("{:<66}{:>9.2f} {}{:>9.2f} {}{:>7.2f}{:>8.2f}{}\n", figure.name, figure.measured,
               figure.unit, figure.reference, figure.unit, ratio, figure.target,
               ratio <= figure.target ? "" : "  MISSED");
    std::fflush(stdout);
  };
  core_figures(print);
  device_figures(print);
  return 0;
} catch (const std::exception& failure) {
  fmt::print(stderr, "The benchmark failed: {}\n", failure.what());
  return 1;
}
