// Each figure is a ratio to a reference that is measured in turn with it, so that a machine that
// is slow or busy moves both alike.
#pragma once

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

namespace qmt::bench {

struct Figure {
  std::string name;
  double measured;
  double reference;
  std::string unit;
  double target;  // the highest ratio that meets it
};

using Samples = std::vector<double>;

inline double median(Samples samples) {
  const auto middle = samples.begin() + std::ssize(samples) / 2;
  std::ranges::nth_element(samples, middle);
  return *middle;
}

// In milliseconds.
inline double cpu_clock(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  timespec time{};
  clock_gettime(clock, &time);
  return 1e3 * static_cast<double>(time.tv_sec) + 1e-6 * static_cast<double>(time.tv_nsec);
}

double cpu_time(const auto& work, clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  const double start = cpu_clock(clock);
  work();
  return cpu_clock(clock) - start;
}

// One run, in milliseconds, of the arithmetic that a sign-in cannot do without, modulo a 2048-bit
// number: the share raised in constant time, by 2176 bits; the public correction in variable time,
// an inversion and a power by the 2168-bit refresh prime; and the two checks of a signature with
// the public exponent.
double sign_in_arithmetic_time();

std::vector<Figure> core_figures();
std::vector<Figure> device_figures();

}  // namespace qmt::bench
