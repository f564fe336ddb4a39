// The machinery under Task.h. Flows need nothing from here.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace qmt::detail {

using Continuation = std::function<void()>;

// Resumes the coroutine when called. Destroys it when the last copy is dropped uncalled, which is
// what becomes of work that is still queued at exit.
Continuation resumption(std::coroutine_handle<> coroutine);

// Where the end of a task meets whoever waits for it; either may come first, on any thread.
class Rendezvous {
 public:
  // Called before the task's work can pass to another thread.
  void markAsynchronous();

  bool finishedSynchronously();

  // Runs `continuation` at once if the task finished synchronously, otherwise on the main queue.
  void attach(Continuation continuation);

  // The result is in place.
  void finish();

  // The task will never finish, so the continuation is dropped.
  void abandon();

 private:
  enum class Phase { kRunning, kFinished, kAbandoned };

  Continuation end(Phase phase);

  std::mutex mutex_;
  Phase phase_ = Phase::kRunning;
  bool asynchronous_ = false;
  Continuation continuation_;
};

// Finishes a task from the main queue, or abandons it if that work is dropped. For destructors,
// which may run under a lock or at exit and so must not continue a flow themselves.
void finishLater(std::shared_ptr<Rendezvous> task);

template <class T>
struct TaskState : Rendezvous {
  // Written before finish() and read only after it.
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  std::exception_ptr exception;

  T take() {
    if (exception) std::rethrow_exception(exception);
    if constexpr (!std::is_void_v<T>) return *std::move(value);
  }
};

// Suspends the task that awaits it, and gives `schedule` the way to resume it.
template <class Schedule>
struct Suspension {
  Schedule schedule;

  bool await_ready() const noexcept { return false; }
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> coroutine) noexcept {
    coroutine.promise().state->markAsynchronous();
    // This object lies in the coroutine's frame, which may be gone before the call returns.
    Schedule detached = std::move(schedule);
    detached(resumption(coroutine));
  }
  void await_resume() const noexcept {}
};

template <class T>
struct PromiseBase {
  // Destroys the frame first, so that what a flow held is released before anyone hears of its end.
  struct FinalStep : std::suspend_always {
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> coroutine) const noexcept {
      const auto finished = std::move(coroutine.promise().state);
      coroutine.destroy();
      finished->finish();
    }
  };

  std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();

  ~PromiseBase() {
    if (state) state->abandon();
  }
  std::suspend_never initial_suspend() const noexcept { return {}; }
  FinalStep final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { state->exception = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase<T> {
  void return_value(T value) { this->state->value.emplace(std::move(value)); }
};

template <>
struct Promise<void> : PromiseBase<void> {
  void return_void() const noexcept {}
};

}  // namespace qmt::detail
