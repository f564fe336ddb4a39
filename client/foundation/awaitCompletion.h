// Awaiting a call that reports through a completion.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "client/foundation/Task.h"

namespace qmt {

// The means to end an awaitCompletion(). May be copied, and called on any thread.
template <class T>
class Resolver {
 public:
  // Only the first call counts, and only that one returns true.
  bool operator()(T value) const { return shared_->resolve(std::move(value)); }

 private:
  using State = detail::TaskState<std::optional<T>>;

  struct Shared {
    std::shared_ptr<State> state = std::make_shared<State>();
    std::atomic<bool> resolved = false;
    // The thread that is starting the call, for as long as it is.
    std::atomic<std::thread::id> starter = std::this_thread::get_id();

    bool resolve(T value) {
      if (resolved.exchange(true)) return false;
      state->value.emplace(std::move(value));
      if (starter != std::this_thread::get_id()) state->markAsynchronous();
      state->finish();
      return true;
    }
    ~Shared() {
      if (resolved) return;
      state->value.emplace();
      detail::finishLater(std::move(state));
    }
  };

  template <class U, class Start>
  friend Task<std::optional<U>> awaitCompletion(Start start);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Calls `start(resolver)` at once. The task gives the value of the resolver's first call, or
// nothing if every copy of the resolver is dropped uncalled. It counts as synchronous (see Task.h)
// only if `start` itself calls the resolver.
//
//   auto reply = co_await awaitCompletion<Reply>([&](auto resolve) {
//     transport.post(body, [resolve](auto json, auto error) { resolve({json, error}); });
//   });
template <class T, class Start>
Task<std::optional<T>> awaitCompletion(Start start) {
  const Resolver<T> resolver;
  start(resolver);
  resolver.shared_->starter = std::thread::id();
  return Task<std::optional<T>>(resolver.shared_->state);
}

}  // namespace qmt
