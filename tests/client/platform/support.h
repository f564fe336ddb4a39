#pragma once

#include <functional>
#include <optional>
#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "tests/support/device/TestDevice.h"

namespace qmt::platform {

inline std::ostream& operator<<(std::ostream& out, Status status) {
  return out << format_as(status);
}

template <class T>
Status statusOf(const Result<T, Status>& result) {
  return result ? Status::kSuccess : result.error();
}

// The item's data, or else the status in angle brackets.
inline std::string readText(Keychain& from, const ItemName& name,
                            const PresenceContext* context = nullptr) {
  const auto data = from.read(name, context);
  return data ? std::string(text_of(*data)) : "<" + std::to_string(format_as(data.error())) + ">";
}

// The argument of the one reply that `start` asks for.
template <class T>
T replyTo(test::TestDevice& device, const std::function<void(std::function<void(T)>)>& start) {
  const auto replies = std::make_shared<std::vector<T>>();
  start([replies](T reply) { replies->push_back(std::move(reply)); });
  device.settle();
  EXPECT_EQ(replies->size(), 1u);
  return replies->at(0);
}

}  // namespace qmt::platform
