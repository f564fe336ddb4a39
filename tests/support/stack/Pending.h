// Waiting for a public completion, and checking that it ran as promised.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <qmt/QMTError.h>
#include <qmt/json.h>

#include "tests/support/device/TestDevice.h"

namespace qmt {
inline void PrintTo(const QMTError& error, std::ostream* out) {
  *out << error.code() << ": " << error.message();
}
}  // namespace qmt

namespace qmt::test {

// The arguments of a ResultCompletion and of a StatusCompletion. `atOnce` says that the completion
// had run when the call returned.
struct Answer {
  std::optional<Json> result;
  std::optional<Json> metadata;
  std::optional<QMTError> error;
  bool atOnce = false;
};
struct StatusAnswer {
  bool success = false;
  std::optional<Json> info;
  std::optional<QMTError> error;
  bool atOnce = false;
};

// One call in flight. `Report` is an aggregate like the two above.
//
//   Pending<Answer> get([&](auto done) { client->webauthnGet(options, done); });
template <class Report = Answer>
class Pending {
 public:
  // Calls `start` with the completion.
  template <class Start>
  explicit Pending(Start start) {
    start([state = state_](auto... arguments) {
      const std::lock_guard lock(state->mutex);
      state->thread = std::this_thread::get_id();
      state->reports.push_back(Report{std::move(arguments)...});
    });
    const std::lock_guard lock(state_->mutex);
    atOnce_ = !state_->reports.empty() && state_->thread == std::this_thread::get_id();
  }

  bool done() const {
    const std::lock_guard lock(state_->mutex);
    return !state_->reports.empty();
  }

  // Runs the main queue, skipping delays, until the completion has run and all else has settled.
  // Fails the test unless it ran exactly once, and on `thread` if it did not run at once.
  Report wait(TestDevice& device, std::thread::id thread = std::this_thread::get_id()) const {
    if (!device.runSkippingDelays([&] { return done(); })) {
      throw std::runtime_error("the completion never ran");
    }
    device.settle();
    const std::lock_guard lock(state_->mutex);
    EXPECT_EQ(state_->reports.size(), 1U) << "the completion ran more than once";
    EXPECT_TRUE(atOnce_ || state_->thread == thread) << "the completion ran on another thread";
    Report report = state_->reports.front();
    report.atOnce = atOnce_;
    return report;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<Report> reports;
    std::thread::id thread;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool atOnce_ = false;
};

}  // namespace qmt::test
