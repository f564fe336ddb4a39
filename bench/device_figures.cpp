// The device is qmt-example in a process of its own, so its clock and its memory hold all of the
// library's threads and none of the services' work.
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "bench/figures.h"
#include "tests/support/example/Deployment.h"

namespace qmt::bench {
namespace {

using test::Deployment;
using test::ExampleHost;

// Both devices run this many sign-ins, and each median is taken over as many samples.
constexpr int kAuthentications = 1000;
// The early peak is read after this many sign-ins, so that memory taken once at the start is in
// both readings and their ratio shows later growth.
constexpr int kWarmUp = 100;
constexpr int kOtherUsers = 1000;
constexpr double kMemoryLimitMegabytes = 32;

// Reads the CPU clock of the host's whole process from here, so the time this process spends
// waiting or working is not in the result.
double authentication_time(ExampleHost& host) {
  clockid_t clock{};
  if (clock_getcpuclockid(host.pid(), &clock) != 0) throw std::runtime_error("no CPU clock");
  return cpu_time([&] { host.resultOf("authenticate alice"); }, clock);
}

double peak_megabytes(const ExampleHost& host) {
  std::ifstream status(fmt::format("/proc/{}/status", host.pid()));
  for (std::string word; status >> word;) {
    // The number follows its label in the file. The kernel counts in units of 1024 bytes, while
    // the figures use decimal megabytes: 20000 there becomes 20.48 here.
    if (double kibibytes = 0; word == "VmHWM:" && status >> kibibytes)
      return kibibytes * 1024 / 1e6;
  }
  throw std::runtime_error("no peak memory");
}

// Real enrolments, by several processes at once on the one device folder.
void enrol_others(const Deployment& deployment, const std::string& device) {
  // hardware_concurrency may return 0 when it cannot tell, and without a floor of one nobody would
  // be enrolled.
  const int processes = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  Progress progress(fmt::format("{} enrolments by {} processes at once on one device folder",
                                kOtherUsers, processes),
                    kOtherUsers);
  std::vector<std::future<void>> running;
  for (int first = 0; first < processes; ++first) {
    running.push_back(std::async(std::launch::async, [&, first] {
      ExampleHost host = deployment.start(device);
      // The stride keeps the users of the processes apart: of 8 processes, the one with first = 3
      // enrols 3, 11, 19 and so on, and together they cover 0 to 999 once.
      for (int user = first; user < kOtherUsers; user += processes) {
        host.resultOf(fmt::format("enroll user{}", user));
        progress.step();
      }
    }));
  }
  // get rethrows what a task threw, so a failed enrolment ends the benchmark instead of leaving a
  // smaller crowd to be measured.
  for (auto& each : running) each.get();
}

}  // namespace

void device_figures(const Report& report) {
  const Deployment lone_deployment;
  const Deployment crowded_deployment;
  // The crowd is complete before alice enrols and before a sample is taken, so every sign-in on
  // this device runs among all the other users.
  enrol_others(crowded_deployment, "device");
  ExampleHost lone = lone_deployment.start("device");
  ExampleHost crowded = crowded_deployment.start("device");
  lone.resultOf("enroll alice");
  crowded.resultOf("enroll alice");

  Samples arithmetic;
  Samples alone;
  Samples among_others;
  double early_peak = 0;
  Progress progress(fmt::format("{} sign-ins on a device alone and on one with {} other users",
                                kAuthentications, kOtherUsers),
                    kAuthentications);
  // The three samples are taken in turn, so a slow spell of the machine touches all of them.
  // Counting from 1 makes i the number of sign-ins done on each device.
  for (int i = 1; i <= kAuthentications; ++i) {
    arithmetic.push_back(sign_in_arithmetic_time());
    alone.push_back(authentication_time(lone));
    among_others.push_back(authentication_time(crowded));
    if (i == kWarmUp) early_peak = peak_megabytes(lone);
    progress.step();
  }
  // The kernel's peak never falls, so this is at least early_peak: after 20 MB early, the target
  // of 1.02 allows up to 20.4 MB.
  const double peak = peak_megabytes(lone);
  report({"device CPU of authenticate / a sign-in's arithmetic", median(alone), median(arithmetic),
          "ms", 1.5});
  report({"authenticate with 1,000 other users / with none", median(among_others), median(alone),
          "ms", 1.2});
  report({"peak memory of qmt-example / the limit", peak, kMemoryLimitMegabytes, "MB", 1});
  report({"peak memory after 1,000 authentications / after 100", peak, early_peak, "MB", 1.02});
}

}  // namespace qmt::bench
