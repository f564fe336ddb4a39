#include <fmt/format.h>
#include <gmp.h>

#include "bench/figures.h"

namespace qmt::bench {

double floor_time() {
  constexpr mp_size_t kLimbs = 2048 / GMP_NUMB_BITS;
  constexpr mp_bitcnt_t kExponentBits = 2176;
  const auto random_number = [](mp_size_t limbs) {
    std::vector<mp_limb_t> number(limbs);
    mpn_random(number.data(), limbs);
    return number;
  };
  auto modulus = random_number(kLimbs);
  modulus.front() |= 1;
  auto base = random_number(kLimbs);
  const auto exponent = random_number(kExponentBits / GMP_NUMB_BITS);
  std::vector<mp_limb_t> result(kLimbs);
  std::vector<mp_limb_t> scratch(
      std::max(mpn_sec_powm_itch(kLimbs, kExponentBits, kLimbs), mpn_sec_invert_itch(kLimbs)));

  return cpu_time([&] {
    for (int i = 0; i < 2; ++i) {
      mpn_sec_powm(result.data(), base.data(), kLimbs, exponent.data(), kExponentBits,
                   modulus.data(), kLimbs, scratch.data());
    }
    mpn_sec_invert(result.data(), base.data(), modulus.data(), kLimbs, 2 * kLimbs * GMP_NUMB_BITS,
                   scratch.data());
  });
}

}  // namespace qmt::bench

int main() try {
  using namespace qmt::bench;
  fmt::print("{:<62}{:>12}{:>12}{:>7}{:>8}\n", "figure / reference", "measured", "reference",
             "ratio", "target");
  for (const auto measure : {core_figures, device_figures}) {
    for (const auto& [name, measured, reference, unit, target] : measure()) {
      const double ratio = measured / reference;
      fmt::print("{:<62}{:>9.2f} {}{:>9.2f} {}{:>7.2f}{:>8.2f}{}\n", name, measured, unit,
                 reference, unit, ratio, target, ratio <= target ? "" : "  MISSED");
      std::fflush(stdout);
    }
  }
  return 0;
} catch (const std::exception& failure) {
  fmt::print(stderr, "The benchmark failed: {}\n", failure.what());
  return 1;
}
