/*
 * Carries continuations between queues and joins a task that ends with the code that awaits it. A
 * Rendezvous keeps its phase and one continuation under a mutex: if attach comes first, finish
 * takes the continuation and runs or posts it; if finish comes first, attach does so.
 * Continuations run outside that lock. Work that a queue drops unrun can carry a clean-up, so that
 * a waiting coroutine is destroyed and not leaked.
 */
#include "client/foundation/Task.h"

#include <qmt/platform/Platform.h>

#include "client/foundation/Logger.h"

namespace qmt {
namespace {

using detail::Continuation;

// Calls `cleanUp` when destroyed, unless dismissed.
class DropGuard {
 public:
  explicit DropGuard(std::function<void()> cleanUp) : cleanUp_(std::move(cleanUp)) {}
  DropGuard(const DropGuard&) = delete;
  DropGuard& operator=(const DropGuard&) = delete;
  ~DropGuard() {
    if (cleanUp_) cleanUp_();
  }

  void dismiss() { cleanUp_ = nullptr; }

 private:
  std::function<void()> cleanUp_;
};

Continuation unlessDropped(Continuation work, std::function<void()> cleanUp) {
  // The guard is shared because std::function needs a copyable callable; the clean-up runs when
  // the last copy goes unrun.
  return [work = std::move(work), guard = std::make_shared<DropGuard>(std::move(cleanUp))] {
    // Dismissed before the work starts, since a resumed coroutine may destroy itself and must not
    // be destroyed again.
    guard->dismiss();
    work();
  };
}

// Lets a chain of tasks that ends on the main queue unwind in one turn of the host's loop.
thread_local bool runningOnMainQueue = false;

Continuation asMainQueueWork(Continuation work) {
  return [work = std::move(work)] {
    // Puts the earlier value back even if the work throws, so the mark does not leak into
    // unrelated work on this thread.
    const DropGuard restore(
        [was = std::exchange(runningOnMainQueue, true)] { runningOnMainQueue = was; });
    work();
  };
}

void postToMainQueue(Continuation work) {
  platform::mainQueue()->async(asMainQueueWork(std::move(work)));
}

}  // namespace

std::string currentExceptionText() {
  try {
    // Rethrows the exception being handled, so call this only from within a catch block; elsewhere
    // it would terminate the process.
    throw;
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "Unknown exception";
  }
}

QueueHop onMainQueue() { return {postToMainQueue}; }

QueueHop onGlobalQueue() {
  // This work is not marked as running on the main queue, so a task that finishes in it posts its
  // continuation there.
  return {[](Continuation resume) { platform::globalQueue()->async(std::move(resume)); }};
}

QueueHop onMainQueueAfter(std::chrono::milliseconds delay) {
  return {[delay](Continuation resume) {
    platform::after(delay, platform::mainQueue(), asMainQueueWork(std::move(resume)));
  }};
}

namespace detail {

void runCompletion(const std::function<void()>& completion) noexcept {
  try {
    completion();
  } catch (...) {
    logger.error("Uncaught exception at the end of an operation: {}", currentExceptionText());
  }
}

Continuation resumption(std::coroutine_handle<> coroutine) {
  return unlessDropped([coroutine] { coroutine.resume(); }, [coroutine] { coroutine.destroy(); });
}

void finishLater(std::shared_ptr<Rendezvous> task) {
  // Marked before posting; otherwise the main queue could finish the task first and
  // finishedSynchronously would briefly answer true.
  task->markAsynchronous();
  postToMainQueue(unlessDropped([task] { task->finish(); }, [task] { task->abandon(); }));
}

void Rendezvous::markAsynchronous() {
  const std::scoped_lock lock(mutex_);
  asynchronous_ = true;
}

bool Rendezvous::finishedSynchronously() {
  const std::scoped_lock lock(mutex_);
  return phase_ == Phase::kFinished && !asynchronous_;
}

void Rendezvous::attach(Continuation continuation) {
  std::unique_lock lock(mutex_);
  if (phase_ == Phase::kRunning) {
    continuation_ = std::move(continuation);
    return;
  }
  const bool abandoned = phase_ == Phase::kAbandoned;
  const bool asynchronous = asynchronous_;
  lock.unlock();

  // The continuation is destroyed unrun on return, which for one made by resumption destroys its
  // coroutine.
  if (abandoned) return;
  if (asynchronous) {
    postToMainQueue(std::move(continuation));
  } else {
    continuation();
  }
}

void Rendezvous::finish() {
  Continuation continuation = end(Phase::kFinished);
  if (!continuation) return;
  // If three nested tasks end on the main queue, their continuations run one inside the other in
  // the same turn and are not posted three times.
  if (runningOnMainQueue) {
    continuation();
  } else {
    postToMainQueue(std::move(continuation));
  }
}

// The continuation that end returns is dropped here, after the lock is released.
void Rendezvous::abandon() { end(Phase::kAbandoned); }

Continuation Rendezvous::end(Phase phase) {
  const std::scoped_lock lock(mutex_);
  phase_ = phase;
  // Leaves null behind, so a continuation is handed out at most once.
  return std::exchange(continuation_, nullptr);
}

}  // namespace detail
}  // namespace qmt
