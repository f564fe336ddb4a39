#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>

#include <qmt/platform/Platform.h>
#include <qmt/platform/PrivateQueue.h>

#include "client/platform/RunGuarded.h"

namespace qmt::platform {

class PrivateQueue::State : public std::enable_shared_from_this<State> {
 public:
  void submit(Work work, bool alone) {
    std::unique_lock lock(mutex_);
    waiting_.push_back({std::move(work), alone});
    offerNextAndUnlock(lock);
  }

  // The caller runs earlier work itself instead of waiting for a thread of the global queue:
  // those are few, and all of them may be waiting here.
  void runInTurn(const Work& work, bool alone) {
    std::exception_ptr thrown;
    const auto catching = [&] {
      try {
        work();
      } catch (...) {
        thrown = std::current_exception();
      }
    };

    std::unique_lock lock(mutex_);
    const std::uint64_t turn = begun_ + waiting_.size();
    waiting_.push_back({catching, alone, true});
    while (begun_ <= turn) {
      changed_.wait(lock, [&] { return begun_ == turn ? nextMayBegin() : anyoneMayRunNext(); });
      runNext(lock);
    }
    offerNextAndUnlock(lock);
    if (thrown) std::rethrow_exception(thrown);
  }

 private:
  struct Entry {
    Work work;
    bool alone = false;
    bool awaited = false;  // by a caller of sync, who runs it
  };

  bool nextMayBegin() const {
    return !waiting_.empty() && (running_ == 0 || (!runningAlone_ && !waiting_.front().alone));
  }

  bool anyoneMayRunNext() const { return nextMayBegin() && !waiting_.front().awaited; }

  void runNext(std::unique_lock<std::mutex>& lock) {
    Entry entry = std::move(waiting_.front());
    waiting_.pop_front();
    ++begun_;
    ++running_;
    runningAlone_ = entry.alone;
    changed_.notify_all();
    offerNextAndUnlock(lock);
    runGuarded(std::move(entry.work));
    lock.lock();
    --running_;
    changed_.notify_all();
  }

  void offerNextAndUnlock(std::unique_lock<std::mutex>& lock) {
    const bool offer = anyoneMayRunNext();
    lock.unlock();
    if (offer) globalQueue()->async([self = shared_from_this()] { self->drain(); });
  }

  void drain() {
    std::unique_lock lock(mutex_);
    while (anyoneMayRunNext()) runNext(lock);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> waiting_;
  std::uint64_t begun_ = 0;
  int running_ = 0;
  bool runningAlone_ = false;
};

PrivateQueue::PrivateQueue(std::string label, Kind kind)
    : label_(std::move(label)), kind_(kind), state_(std::make_shared<State>()) {}

void PrivateQueue::async(Work work) { state_->submit(std::move(work), kind_ == Kind::kSerial); }

void PrivateQueue::barrierAsync(Work work) { state_->submit(std::move(work), true); }

void PrivateQueue::sync(const Work& work) { state_->runInTurn(work, kind_ == Kind::kSerial); }

void PrivateQueue::barrierSync(const Work& work) { state_->runInTurn(work, true); }

}  // namespace qmt::platform
