#pragma once

#include <expected>
#include <stdexcept>

#include <fmt/format.h>

namespace qmt::test {

// The value, or a std::runtime_error with the error's text.
template <class T, class Error>
T must(std::expected<T, Error> outcome) {
  if (!outcome) throw std::runtime_error(fmt::format("{}", outcome.error()));
  return *std::move(outcome);
}

}  // namespace qmt::test
