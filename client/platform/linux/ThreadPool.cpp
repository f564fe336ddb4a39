/*
 * Runs queued work in order of arrival on up to kMaxThreads threads, started on demand. The queue
 * and its counters are shared with the threads, which may outlive the pool, and change only under
 * the mutex.
 */
#include "client/platform/linux/ThreadPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "client/platform/RunGuarded.h"

namespace qmt::platform {

struct ThreadPool::State {
  void serve(const std::stop_token& stop) {
    std::unique_lock lock(mutex);
    while (arrived.wait(lock, stop, [&] { return !waiting.empty(); }) && !stop.stop_requested()) {
      Work work = std::move(waiting.front());
      waiting.pop_front();
      ++busy;
      lock.unlock();
      runGuarded(std::move(work));
      lock.lock();
      --busy;
    }
  }

  std::mutex mutex;
  std::condition_variable_any arrived;
  std::deque<Work> waiting;
  std::size_t threads = 0;
  std::size_t busy = 0;
};

ThreadPool::ThreadPool() : state_(std::make_shared<State>()) {}

void ThreadPool::async(Work work) {
  {
    const std::lock_guard lock(state_->mutex);
    if (threads_.stopped()) return;
    const std::size_t idle = state_->threads - state_->busy;
    // Work already waiting will take up idle threads. With 3 threads, 2 busy and 1 item waiting,
    // the one idle thread is spoken for, so a fourth is started; with nothing waiting, it is left
    // to take the new work.
    if (idle <= state_->waiting.size() && state_->threads < kMaxThreads) {
      try {
        threads_.start([state = state_](const std::stop_token& stop) { state->serve(stop); });
        ++state_->threads;
      } catch (const std::system_error&) {
        // At the process's limit of threads, those that there are will get to the work.
        if (state_->threads == 0) throw;
      }
    }
    state_->waiting.push_back(std::move(work));
  }
  state_->arrived.notify_one();
}

void ThreadPool::shutDown() {
  threads_.stop();
  // Outlives the lock below, so unrun work is destroyed with the mutex free.
  std::deque<Work> dropped;
  const std::lock_guard lock(state_->mutex);
  dropped.swap(state_->waiting);
}

}  // namespace qmt::platform
