// The functions that libFuzzer calls.
#include "fuzz/harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <typeinfo>

#include <cxxabi.h>
#include <fmt/format.h>

#include "fuzz/mutator.h"

namespace qmt::fuzz {
namespace {

thread_local int exception_allowances = 0;

[[noreturn]] void report(std::string_view finding) {
  std::fflush(stdout);
  fmt::print(stderr, "ERROR: {}\n", finding);
  std::abort();
}

bool run_checked(const Input& input) {
  const bool accepted = run(input.all());
  if (testing::Test::HasFailure()) report("an expectation failed");
  return accepted;
}

void write_seeds(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::string refused;
  for (int number = 0; const Input& seed : seeds()) {
    const auto file = folder / fmt::format("seed-{}", number++);
    std::ofstream(file, std::ios::binary) << seed.encode();
    if (!run_checked(seed)) refused += " " + file.string();
  }
  if (!refused.empty()) report("seeds are not accepted:" + refused);
}

Input read_input(const std::uint8_t* data, std::size_t size) {
  return Input::decode(text_of({data, size}));
}

// The size written; 0, which libFuzzer takes for "no mutation", when there is no room.
std::size_t write_mutant(Input input, const Input& donor, unsigned seed,
                         std::span<std::uint8_t> to) {
  if (input.varied.empty()) return 0;
  const ExceptionsAllowed while_parsing;
  mutate(input, donor, seed);
  const std::string file = input.encode();
  if (file.size() > to.size()) return 0;
  std::ranges::copy(file, to.begin());
  return file.size();
}

}  // namespace

ExceptionsAllowed::ExceptionsAllowed() { ++exception_allowances; }
ExceptionsAllowed::~ExceptionsAllowed() { --exception_allowances; }

}  // namespace qmt::fuzz

using namespace qmt::fuzz;

#pragma GCC visibility push(default)
extern "C" {

// libFuzzer leaves arguments with two dashes alone.
int LLVMFuzzerInitialize(int* argc, char*** argv) {
  constexpr std::string_view kOption = "--seeds=";
  for (const std::string_view argument : std::span(*argv, *argc)) {
    if (argument.starts_with(kOption)) write_seeds(argument.substr(kOption.size()));
  }
  return 0;
}

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = read_input(data, size);
  if (input.varied.empty()) return -1;
  run_checked(input);
  return 0;
}

std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t room,
                                    unsigned seed) {
  const Input input = read_input(data, size);
  return write_mutant(input, input, seed, {data, room});
}

std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* data, std::size_t size,
                                      const std::uint8_t* donor, std::size_t donor_size,
                                      std::uint8_t* out, std::size_t room, unsigned seed) {
  return write_mutant(read_input(data, size), read_input(donor, donor_size), seed, {out, room});
}

// The library turns every exception into an error, where a slip such as reading a JSON text as a
// number would pass for a refusal. So the linker leads each `catch` through here. The library's own
// exception types are thrown on purpose.
void* __real___cxa_begin_catch(void* exception) noexcept;
void* __wrap___cxa_begin_catch(void* exception) noexcept {
  void* const caught = __real___cxa_begin_catch(exception);
  const std::string_view type = abi::__cxa_current_exception_type()->name();
  if (exception_allowances == 0 && !type.starts_with("N3qmt")) {
    report(fmt::format("an exception of the type {} was caught", type));
  }
  return caught;
}
}
#pragma GCC visibility pop
