#include "client/foundation/AsyncLock.h"

#include <deque>
#include <map>
#include <mutex>

#include <qmt/platform/Platform.h>

#include "client/foundation/Trace.h"
#include "client/foundation/awaitCompletion.h"
#include "client/foundation/identifiers.h"
#include "client/foundation/logValues.h"

namespace qmt {

struct AsyncLock::Line {
  std::mutex mutex;
  bool held = false;
  std::deque<std::shared_ptr<detail::TaskState<Guard>>> waiters;
};

AsyncLock::AsyncLock() : line_(std::make_shared<Line>()) {}

Task<AsyncLock::Guard> AsyncLock::acquire() {
  const auto state = std::make_shared<detail::TaskState<Guard>>();
  const std::scoped_lock lock(line_->mutex);
  if (std::exchange(line_->held, true)) {
    line_->waiters.push_back(state);
  } else {
    state->value.emplace(Guard(line_));
    state->finish();
  }
  return Task(state);
}

AsyncLock::Guard::~Guard() {
  if (!line_) return;
  std::unique_lock lock(line_->mutex);
  if (line_->waiters.empty()) {
    line_->held = false;
    return;
  }
  auto next = std::move(line_->waiters.front());
  line_->waiters.pop_front();
  lock.unlock();

  next->value.emplace(Guard(std::move(line_)));
  detail::finishLater(std::move(next));
}

namespace {

using Held = std::unique_ptr<platform::Locks::Held>;
using Taken = platform::Result<Held, platform::Status>;

// With the reason of a failure, which the device gives only on the thread where the lock failed:
// a wait ends on a thread of its own.
struct LockOutcome {
  Taken taken;
  platform::StorageFailure failure;
};

Task<std::optional<LockOutcome>> lockOnDevice(std::string name) {
  return awaitCompletion<LockOutcome>([&](const Resolver<LockOutcome>& resolve) {
    platform::locks()->lock(name, DeviceLock::kPatience, [resolve](Taken taken) {
      auto failure = taken ? platform::StorageFailure() : platform::device()->lastStorageFailure();
      resolve({std::move(taken), std::move(failure)});
    });
  });
}

}  // namespace

Task<Result<DeviceLock::Guard>> DeviceLock::acquire() {
  const auto self = shared_from_this();
  auto turn = co_await turns_.acquire();
  co_await onGlobalQueue();  // the lock's file may have to be made
  auto outcome = co_await lockOnDevice(name_);
  const Trace trace;
  if (!outcome) {
    co_return trace.fail(QMTErrorCode::kStorageAccessFailed, "The lock {} was never taken", name_);
  }
  Taken& taken = outcome->taken;
  if (!taken) {
    if (taken.error() == platform::Status::kBusy) {
      trace.warn("Another process kept the lock {} for longer than {} minutes", name_,
                 kPatience.count());
      co_return trace.fail(QMTErrorCode::kStorageUnavailable,
                           "Another process is using this store; try again later");
    }
    co_return trace.fail(QMTErrorCode::kStorageAccessFailed,
                         "The lock {} cannot be taken: OSStatus={}", name_,
                         shown(taken.error(), outcome->failure));
  }
  co_return Guard(self, std::move(turn), *std::move(taken));
}

namespace {

std::shared_ptr<DeviceLock> lockNamed(const std::string& name) {
  struct Table {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<DeviceLock>, std::less<>> locks;
  };
  // Never destroyed: a host's thread may still call while the process exits.
  static auto& table = *new Table;

  const std::lock_guard guard(table.mutex);
  std::erase_if(table.locks, [](const auto& entry) { return entry.second.expired(); });
  auto& entry = table.locks[name];
  auto lock = entry.lock();
  if (!lock) entry = lock = std::make_shared<DeviceLock>(name);
  return lock;
}

}  // namespace

std::shared_ptr<DeviceLock> lockOfStore(const Uuid& storageIdentifier) {
  return lockNamed("store-" + storageIdentifier.upper_text());
}

// A user id may hold any text, of any length.
std::shared_ptr<DeviceLock> lockOfUser(const std::string& userId) {
  return lockNamed("user-" + stringToUUID(userId).upper_text());
}

}  // namespace qmt
