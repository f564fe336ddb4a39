// Each figure is a ratio to a reference that is measured in turn with it, so that a machine that
// is slow or busy moves both alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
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
// the public exponent. Its first call chooses, of GMP's and OpenSSL's constant-time powers, the one
// that is quicker in this run (saying so on stderr), and fails if the two disagree.
double sign_in_arithmetic_time();

// Says on stderr what a measurement starts and then, every ten seconds, how far it has come, so
// that a long one is never silent for long. Any thread may count a step.
class Progress {
 public:
  Progress(std::string_view measurement, int steps);
  void step();

 private:
  std::mutex mutex_;
  const int steps_;
  int done_ = 0;
  std::chrono::steady_clock::time_point told_ = std::chrono::steady_clock::now();
};

// Each figure goes to the report as soon as it is measured.
using Report = std::function<void(const Figure&)>;
void core_figures(const Report& report);
void device_figures(const Report& report);

}  // namespace qmt::bench
