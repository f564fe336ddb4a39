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

// One run of the yardstick arithmetic: two constant-time exponentiations with a 2176-bit exponent
// and one constant-time inversion, modulo a 2048-bit number. That is what a sign-in would cost the
// device if all of its arithmetic ran in constant time; only the exponentiation of the share must,
// so a sign-in now does less than this.
double floor_time();

std::vector<Figure> core_figures();
std::vector<Figure> device_figures();

}  // namespace qmt::bench
