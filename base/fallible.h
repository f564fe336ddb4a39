// Errors as values.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace qmt {

// A value, or the text of the reason why there is none.
template <class T = void>
using Fallible = std::expected<T, std::string>;

// `return fail("invalid length {}", size);` suits any result whose error can be made from a text.
template <class... Args>
std::unexpected<std::string> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace qmt

// The value of a std::expected; on an error, returns that error from the enclosing function.
// Not for coroutines.
#define QMT_TRY(...) QMT_TRY_AS(QMT_TRY_NAME(__COUNTER__), __VA_ARGS__)

#define QMT_TRY_NAME(number) QMT_TRY_JOIN(qmt_try_, number)
#define QMT_TRY_JOIN(a, b) a##b
// NOLINTBEGIN(bugprone-macro-parentheses): `result` is a name being declared
#define QMT_TRY_AS(result, ...)                                     \
  __extension__({                                                   \
    auto result = (__VA_ARGS__);                                    \
    if (!result) return std::unexpected(std::move(result).error()); \
    *std::move(result);                                             \
  })
// NOLINTEND(bugprone-macro-parentheses)
