#include <algorithm>
#include <stdexcept>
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

// The numbers of one sign-in, made for both libraries. Times follow the lengths of the numbers,
// and the public powers the bits set as well, so random numbers of the right lengths stand in for
// a key's.
struct SignIn {
  SignIn() {
    static gmp_randclass random(gmp_randinit_default);
    n = random_number(random, kModulusBits);
    mpz_setbit(n.get_mpz_t(), 0);
    const mpz_class share = random_number(random, kShareBits);
    const mpz_class refresh_prime = random_number(random, kRefreshPrimeBits);
    do {
      encoded_message = random.get_z_range(n);
    } while (mpz_invert(inverse.get_mpz_t(), encoded_message.get_mpz_t(), n.get_mpz_t()) == 0);
    modulus = limbs_of(n, kLimbs);
    base = limbs_of(encoded_message, kLimbs);
    exponent = limbs_of(share, kShareBits / GMP_NUMB_BITS);
    power.resize(kLimbs);
    scratch.resize(mpn_sec_powm_itch(kLimbs, kShareBits, kLimbs));
    public_modulus = to_openssl(n);
    openssl_base = to_openssl(encoded_message);
    openssl_share = to_openssl(share);
    public_base = to_openssl(inverse);
    prime = to_openssl(refresh_prime);
    openssl::require(result && context && montgomery &&
                     BN_MONT_CTX_set(montgomery.get(), public_modulus.get(), context.get()) == 1);
  }

  void share_power_by_gmp() {
    mpn_sec_powm(power.data(), base.data(), kLimbs, exponent.data(), kShareBits, modulus.data(),
                 kLimbs, scratch.data());
  }

  void share_power_by_openssl() {
    openssl::require(BN_mod_exp_mont_consttime(result.get(), openssl_base.get(),
                                               openssl_share.get(), public_modulus.get(),
                                               context.get(), montgomery.get()) == 1);
  }

  // After both powers: whether they came to the same number, as they must to stand for each other.
  bool powers_agree() const {
    mpz_t gmp_power;
    return BN_cmp(to_openssl(mpz_class(mpz_roinit_n(gmp_power, power.data(), kLimbs))).get(),
                  result.get()) == 0;
  }

  // The public correction in variable time, an inversion and a power by the refresh prime, and the
  // two checks of a signature with the public exponent.
  void public_arithmetic() {
    mpz_invert(inverse.get_mpz_t(), encoded_message.get_mpz_t(), n.get_mpz_t());
    public_power(public_base, prime);
    for (int check = 0; check < 2; ++check) public_power(public_base, public_exponent);
  }

  void public_power(const openssl::BigNum& of, const openssl::BigNum& by) {
    openssl::require(BN_mod_exp_mont(result.get(), of.get(), by.get(), public_modulus.get(),
                                     context.get(), montgomery.get()) == 1);
  }

  mpz_class n;
  mpz_class encoded_message;
  mpz_class inverse;
  std::vector<mp_limb_t> modulus;
  std::vector<mp_limb_t> base;
  std::vector<mp_limb_t> exponent;
  std::vector<mp_limb_t> power;
  std::vector<mp_limb_t> scratch;
  openssl::BigNum public_modulus;
  openssl::BigNum openssl_base;
  openssl::BigNum openssl_share;
  openssl::BigNum public_base;
  openssl::BigNum prime;
  openssl::BigNum public_exponent = to_openssl(65537);
  openssl::BigNum result{BN_new()};
  openssl::BigNumContext context{BN_CTX_new()};
  MontgomeryContext montgomery{BN_MONT_CTX_new()};
};

using SharePower = void (SignIn::*)();

// Of the two libraries' constant-time powers, the one whose median is lower over rounds of both
// side by side, at the start of the run: which is quicker depends on the machine and the builds.
SharePower quicker_share_power() {
  constexpr int kRounds = 31;
  Samples gmp;
  Samples openssl;
  for (int round = 0; round < kRounds; ++round) {
    SignIn sign_in;
    gmp.push_back(cpu_time([&] { sign_in.share_power_by_gmp(); }));
    openssl.push_back(cpu_time([&] { sign_in.share_power_by_openssl(); }));
    if (!sign_in.powers_agree()) throw std::runtime_error("the two powers of a share differ");
  }
  const bool by_gmp = median(gmp) < median(openssl);
  fmt::print(stderr,
             "The share's power in constant time: GMP's {:.2f} ms, OpenSSL's {:.2f} ms; the "
             "yardstick takes {}\n",
             median(gmp), median(openssl), by_gmp ? "GMP's" : "OpenSSL's");
  return by_gmp ? &SignIn::share_power_by_gmp : &SignIn::share_power_by_openssl;
}

}  // namespace

// Each part with the quickest function at hand for it, as nothing obliges a sign-in to use one
// library for all: the share's power by whichever library is quicker in this run, the inversion by
// GMP and the public powers by OpenSSL.
double sign_in_arithmetic_time() {
  static const SharePower share_power = quicker_share_power();
  SignIn sign_in;
  return cpu_time([&] {
    (sign_in.*share_power)();
    sign_in.public_arithmetic();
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
