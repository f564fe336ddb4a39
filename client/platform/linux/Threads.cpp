#include "client/platform/linux/Threads.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <unistd.h>

namespace qmt::platform {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

// Far more than any computation of ours takes. A thread that needs longer is waiting for someone,
// such as the owner at a prompt, and must not hold up the exit.
Deadline endOfPatience() { return std::chrono::steady_clock::now() + std::chrono::seconds(2); }

}  // namespace

class Threads::Group {
 public:
  void start(std::function<void(std::stop_token)> body) {
    const std::lock_guard lock(mutex_);
    if (source.stop_requested()) return;
    std::promise<void> finished;
    running_.reserve(running_.size() + 1);
    running_.push_back(
        {finished.get_future(), std::thread([body = std::move(body), token = source.get_token(),
                                             finished = std::move(finished)]() mutable {
           std::exchange(body, nullptr)(token);
           finished.set_value();
         })});
  }

  void join(Deadline deadline) {
    std::unique_lock lock(mutex_);
    auto running = std::exchange(running_, {});
    lock.unlock();
    for (auto& [finished, thread] : running) {
      const bool isOwn = thread.get_id() == std::this_thread::get_id();
      if (!isOwn && finished.wait_until(deadline) == std::future_status::ready) {
        thread.join();
      } else {
        thread.detach();
      }
    }
  }

  std::stop_source source;

 private:
  struct Running {
    std::future<void> finished;
    std::thread thread;
  };

  std::mutex mutex_;
  std::vector<Running> running_;
};

namespace {

class AllGroups {
 public:
  // Never destroyed, as it is needed during the exit.
  static AllGroups& instance() {
    static auto* const groups = new AllGroups;
    return *groups;
  }

  static void stopAtExit() {
    std::vector<std::shared_ptr<Threads::Group>> alive;
    {
      AllGroups& all = instance();
      const std::lock_guard lock(all.mutex_);
      all.exiting_ = true;
      for (const auto& entry : all.groups_) {
        if (auto group = entry.lock()) alive.push_back(std::move(group));
      }
    }
    const Deadline deadline = endOfPatience();
    for (const auto& group : alive) group->source.request_stop();
    for (const auto& group : alive) group->join(deadline);
  }

  void add(const std::shared_ptr<Threads::Group>& group) {
    const std::lock_guard lock(mutex_);
    if (exiting_) group->source.request_stop();
    std::erase_if(groups_, [](const auto& entry) { return entry.expired(); });
    groups_.push_back(group);
  }

 private:
  // For an exit from a thread other than the main one. Handlers run in reverse order, so OpenSSL
  // is made to register its clean-up first.
  AllGroups() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    std::atexit(stopAtExit);
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<Threads::Group>> groups_;
  bool exiting_ = false;
};

// An atexit handler runs too late: the static objects made after it are gone by then.
// But exit destroys the calling thread's own objects before any of those.
[[gnu::constructor]] void stopThreadsWhenMainThreadExits() {
  struct Hook {
    ~Hook() { AllGroups::stopAtExit(); }
  };
  if (gettid() == getpid()) {
    thread_local const Hook hook;
  }
}

}  // namespace

Threads::Threads() : group_(std::make_shared<Group>()) { AllGroups::instance().add(group_); }

void Threads::start(std::function<void(std::stop_token)> body) { group_->start(std::move(body)); }

void Threads::stop() {
  group_->source.request_stop();
  group_->join(endOfPatience());
}

bool Threads::stopped() const { return group_->source.stop_requested(); }

}  // namespace qmt::platform
