#include "client/foundation/Task.h"

#include <deque>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>

#include <qmt/platform/LinuxPlatform.h>

#include "client/foundation/AsyncLock.h"
#include "client/foundation/awaitCompletion.h"

namespace qmt {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Work moves only when the test says so.
class SteppedQueue : public platform::MainQueue {
 public:
  void async(platform::Work work) override {
    const std::scoped_lock lock(mutex_);
    if (!closed_) waiting_.push_back(std::move(work));
  }
  void runPending() override {
    for (auto& work : takeAll()) std::exchange(work, nullptr)();
  }
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds) override {
    while (!done()) runPending();
    return true;
  }
  void setWakeHandler(std::function<void()>) override {}

  // As at exit.
  void close() {
    closed_ = true;
    takeAll();
  }

 private:
  std::deque<platform::Work> takeAll() {
    const std::scoped_lock lock(mutex_);
    return std::exchange(waiting_, {});
  }

  std::mutex mutex_;
  std::atomic<bool> closed_ = false;
  std::deque<platform::Work> waiting_;
};

class TaskTest : public testing::Test {
 protected:
  void SetUp() override { install(global); }

  void install(std::shared_ptr<platform::Queue> globalQueue) {
    auto parts = platform::makeLinuxPlatform();
    parts.mainQueue = main;
    if (globalQueue) parts.globalQueue = std::move(globalQueue);
    platform::install(std::move(parts));
  }

  void record(Task<std::string> task) {
    std::move(task).then([this](std::string value) { seen.push_back(std::move(value)); },
                         [](const std::string& text) { return "recovered " + text; });
  }

  void runGlobalQueue() {
    std::jthread([this] { global->runPending(); }).join();
  }

  std::shared_ptr<SteppedQueue> main = std::make_shared<SteppedQueue>();
  std::shared_ptr<SteppedQueue> global = std::make_shared<SteppedQueue>();
  std::vector<std::string> seen;
};

Task<std::string> produce(std::string value, bool asynchronously, std::shared_ptr<int> = nullptr) {
  if (asynchronously) co_await onGlobalQueue();
  if (value == "throw") throw std::runtime_error("boom");
  co_return value;
}

Task<std::string> relay(Task<std::string> task, std::shared_ptr<int> = nullptr) {
  co_return co_await std::move(task);
}

Task<std::string> orNothing(Task<std::optional<std::string>> task) {
  co_return (co_await std::move(task)).value_or("nothing");
}

Task<std::string> holding(AsyncLock* lock, std::string value, std::shared_ptr<int> = nullptr) {
  const auto turn = co_await lock->acquire();
  co_return co_await produce(value, true);
}

TEST_F(TaskTest, AFlowThatNeverSuspendsCompletesAtOnce) {
  record(relay(produce("a", false)));
  record(relay(produce("throw", false)));
  EXPECT_THAT(seen, ElementsAre("a", "recovered boom"));
}

TEST_F(TaskTest, AFlowThatSuspendedCompletesOnTheMainQueueHoweverEarlyItEnded) {
  record(relay(produce("awaited in time", true)));
  record(relay(produce("throw", true)));
  auto awaitedLate = produce("awaited late", true);
  auto observedLate = produce("observed late", true);
  runGlobalQueue();
  record(relay(std::move(awaitedLate)));
  record(std::move(observedLate));
  EXPECT_THAT(seen, IsEmpty());

  main->runPending();
  EXPECT_THAT(seen,
              ElementsAre("awaited in time", "recovered boom", "awaited late", "observed late"));
}

TEST_F(TaskTest, AFlowReleasesWhatItHeldBeforeItsCompletionRunsAndACompletionMayThrow) {
  const auto held = std::make_shared<int>();
  long holders = 0;
  relay(produce("a", true, held), held)
      .then(
          [&](const std::string&) {
            holders = held.use_count();
            throw std::runtime_error("the host's own");
          },
          std::identity());
  runGlobalQueue();
  EXPECT_NO_THROW(main->runPending());
  EXPECT_EQ(holders, 1);
}

TEST_F(TaskTest, FlowsRacingTheirObserversEachCompleteOnceOnTheMainThread) {
  install(nullptr);
  constexpr int kFlows = 2000;
  int completed = 0;
  const auto mainThread = std::this_thread::get_id();
  const std::jthread caller([&] {
    for (int i = 0; i < kFlows; ++i) {
      relay(produce("a", true))
          .then(
              [&](const std::string& value) {
                EXPECT_EQ(value, "a");
                EXPECT_EQ(std::this_thread::get_id(), mainThread);
                ++completed;
              },
              std::identity());
    }
  });
  main->runUntil([&] { return completed >= kFlows; }, {});
  main->runPending();
  EXPECT_EQ(completed, kFlows);
}

TEST_F(TaskTest, OnlyTheFirstCallOfAResolverCounts) {
  record(orNothing(awaitCompletion<std::string>([](auto resolve) {
    EXPECT_TRUE(resolve("first"));
    EXPECT_FALSE(resolve("second"));
  })));
  EXPECT_THAT(seen, ElementsAre("first"));
}

TEST_F(TaskTest, AResolverCalledElsewhereOrDroppedResumesOnTheMainQueue) {
  std::function<void(std::string)> later;
  record(orNothing(awaitCompletion<std::string>(
      [](auto resolve) { std::jthread(resolve, "other thread").join(); })));
  record(orNothing(awaitCompletion<std::string>([&](auto resolve) { later = resolve; })));
  later("later");
  record(orNothing(awaitCompletion<std::string>([](auto) {})));
  EXPECT_THAT(seen, IsEmpty());

  main->runPending();
  EXPECT_THAT(seen, ElementsAre("other thread", "later", "nothing"));
}

TEST_F(TaskTest, TheLockAdmitsOneFlowAtATimeInOrderAndAnExceptionReleasesIt) {
  AsyncLock lock;
  for (const char* value : {"a", "throw", "c"}) record(holding(&lock, value));
  for (std::size_t finished = 1; finished <= 3; ++finished) {
    runGlobalQueue();
    main->runPending();
    main->runPending();
    EXPECT_EQ(seen.size(), finished);
  }
  EXPECT_THAT(seen, ElementsAre("a", "recovered boom", "c"));

  bool free = false;
  lock.acquire().then([&](AsyncLock::Guard) { free = true; },
                      [](const std::string& text) -> AsyncLock::Guard { throw text; });
  EXPECT_TRUE(free);
}

TEST_F(TaskTest, WorkDroppedAtExitDestroysItsFlowsWithoutRunningThem) {
  const auto held = std::make_shared<int>();
  AsyncLock lock;
  record(relay(holding(&lock, "holder", held), held));
  record(relay(holding(&lock, "waiter", held), held));
  record(relay(orNothing(awaitCompletion<std::string>(
                   [&](auto resolve) { global->async([resolve] { resolve("reply"); }); })),
               held));

  main->close();
  global->close();
  record(relay(produce("too late", true, held), held));
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_THAT(seen, IsEmpty());
}

}  // namespace
}  // namespace qmt
