#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include "client/foundation/Task.h"
#include "tests/support/device/TestDevice.h"

namespace qmt::test {

// Runs the main queue until the task ends. Throws when it does not, or ends in an exception.
template <class T>
T resultOf(TestDevice& device, Task<T> task) {
  const auto result = std::make_shared<std::optional<T>>();
  const auto exception = std::make_shared<std::string>();
  std::move(task).then([result](T value) { result->emplace(std::move(value)); },
                       [exception](const std::string& text) -> T {
                         *exception = "the task threw: " + text;
                         throw std::runtime_error(*exception);
                       });
  if (!device.runUntil([&] { return result->has_value() || !exception->empty(); })) {
    throw std::runtime_error("the task did not end");
  }
  if (!*result) throw std::runtime_error(*exception);
  return **std::move(result);
}

}  // namespace qmt::test
