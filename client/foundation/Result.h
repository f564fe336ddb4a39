#pragma once

#include <expected>
#include <optional>

#include <qmt/QMTError.h>

namespace qmt {

// A value, or the error that a host will get in its place. Trace::fail makes the error.
template <class T = void>
using Result = std::expected<T, QMTError>;

// The two halves of a result as a completion takes them.
template <class T>
std::optional<T> valueOf(const Result<T>& result) {
  if (!result) return std::nullopt;
  return std::optional<T>(std::in_place, *result);
}
template <class T>
std::optional<QMTError> errorOf(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

}  // namespace qmt
