#pragma once

#include <expected>
#include <stdexcept>

#include <fmt/format.h>

namespace qmt::test {

// What `must` throws, so that a test can tell an error value from an exception that the code under
// test threw itself.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The value, or a Refusal with the error's text.
template <class T, class Error>
T must(std::expected<T, Error> outcome) {
  if (!outcome) throw Refusal(fmt::format("{}", outcome.error()));
  return *std::move(outcome);
}

}  // namespace qmt::test
