// Coroutines for the client layer's flows.
//
// A Task starts at once, on its caller's thread. One rule says where things go on afterwards, for
// `co_await task` and for `task.then(...)` alike: if the task finished without ever suspending, at
// once on the same thread; otherwise on the main queue, wherever and whenever the task ended. So an
// argument error reaches the host at once, and everything else on the main queue, with no care
// taken in the flow.
//
//   Task<Outcome> Service::enroll(std::string userId) {        // parameters by value
//     const auto self = shared_from_this();                    // a flow keeps its object alive
//     if (userId.empty()) co_return missingUser();             // completes at once
//     auto challenge = co_await relyingParty_->start(userId);  // now on the main queue
//     co_await onGlobalQueue();                                // blocking work may follow
//     co_return compute(challenge);                            // completes on the main queue
//   }
//
// A Task may be dropped: the flow runs on unobserved. A flow whose queued work is dropped at exit
// is destroyed where it stands, together with the flows that await it.
//
// See also awaitCompletion.h and AsyncLock.h.
#pragma once

#include <chrono>
#include <string>

#include "client/foundation/TaskState.h"

namespace qmt {

// The text of the exception being handled.
std::string currentExceptionText();

namespace detail {
// Runs a completion. What it throws is logged, for there is nobody left to tell.
void runCompletion(const std::function<void()>& completion) noexcept;
}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::Promise<T> {
    Task get_return_object() { return Task(this->state); }
  };

  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;

  // Gives the task's value, or rethrows the exception that ended it.
  auto operator co_await() && { return Awaiter{std::move(state_)}; }

  // Calls `completion(value)` exactly once. If the task ended in an exception, the value is
  // `recover(text of the exception)`.
  template <class Completion, class Recover>
  void then(Completion completion, Recover recover) && {
    const auto state = std::move(state_);
    state->attach([state, completion = std::move(completion), recover = std::move(recover)] {
      const auto value = [&]() -> T {
        try {
          return state->take();
        } catch (...) {
          return recover(currentExceptionText());
        }
      };
      detail::runCompletion([&] { completion(value()); });
    });
  }

  // Lets the task run on with nobody waiting. An exception that ends it is logged.
  void detach() && {
    const auto state = std::move(state_);
    state->attach([state] { detail::runCompletion([&] { (void)state->take(); }); });
  }

 private:
  struct Awaiter {
    std::shared_ptr<detail::TaskState<T>> state;

    bool await_ready() const { return state->finishedSynchronously(); }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> coroutine) const noexcept {
      detail::Suspension{[awaited = state](detail::Continuation resume) {
        awaited->attach(std::move(resume));
      }}.await_suspend(coroutine);
    }
    T await_resume() const { return state->take(); }
  };

  std::shared_ptr<detail::TaskState<T>> state_;
};

// Awaited to move a flow to another queue. Each suspends, also on the queue that it names.
using QueueHop = detail::Suspension<std::function<void(detail::Continuation)>>;

[[nodiscard]] QueueHop onMainQueue();
[[nodiscard]] QueueHop onGlobalQueue();
// Goes on on the main queue, once the platform's clock has advanced by `delay`.
[[nodiscard]] QueueHop onMainQueueAfter(std::chrono::milliseconds delay);

}  // namespace qmt
