/*
 * Puts the main, global and private queues, delayed work and shutdown through their paces on a
 * TestDevice. Work items mostly append a number to one vector of the fixture, which the test then
 * compares with the order it expects. That vector has no lock, so items that write it must not
 * overlap, and a test reads it after settling the device, a synchronous call or a run of the main
 * queue.
 */
#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include "client/platform/linux/ThreadPool.h"
#include "tests/client/platform/support.h"

namespace qmt::platform {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using Kind = PrivateQueue::Kind;

class Queues : public testing::Test {
 protected:
  Work noting(int number) {
    return [this, number] { order_.push_back(number); };
  }

  std::vector<int> order_;
  test::TestDevice device_;
};

// The block queued before the handler is set accounts for the first wake. Items 1 and 2 raise the
// count to 3, and item 3, queued while that block runs, raises it to 4. Item 3 arrives after
// runPending has begun, so it waits for the next call.
TEST_F(Queues, TheMainQueueRunsOnlyWhenAskedAndOnlyWhatWasWaiting) {
  int wakes = 0;
  mainQueue()->async([&] { mainQueue()->async(noting(3)); });
  mainQueue()->setWakeHandler([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);
  mainQueue()->async(noting(1));
  mainQueue()->async(noting(2));
  EXPECT_TRUE(order_.empty());

  mainQueue()->runPending();
  EXPECT_THAT(order_, ElementsAre(1, 2));
  EXPECT_EQ(wakes, 4);
  mainQueue()->runPending();
  EXPECT_THAT(order_, ElementsAre(1, 2, 3));
}

TEST_F(Queues, RunUntilEndsWithItsConditionOrItsLimit) {
  std::atomic<bool> done = false;
  EXPECT_FALSE(mainQueue()->runUntil([&] { return done.load(); }, 1ms));

  // Without a limit, and with nothing arriving on the main queue to end the wait.
  after(1ms, globalQueue(), [&] { done = true; });
  EXPECT_TRUE(mainQueue()->runUntil([&] { return done.load(); }));
}

TEST_F(Queues, AnExceptionIsLoggedAndStopsNoQueue) {
  PrivateQueue serial("serial", Kind::kSerial);
  for (Queue* queue : std::array<Queue*, 3>{mainQueue().get(), globalQueue().get(), &serial}) {
    queue->async([] { throw std::runtime_error("boom"); });
    queue->async(noting(1));
    device_.settle();
  }
  EXPECT_THAT(order_, ElementsAre(1, 1, 1));
  EXPECT_THAT(device_.systemLog(),
              ElementsAre(HasSubstr("boom"), HasSubstr("boom"), HasSubstr("boom")));

  EXPECT_THROW(serial.sync([] { throw std::runtime_error("mine"); }), std::runtime_error);
  serial.sync(noting(2));
  EXPECT_EQ(order_.back(), 2);
}

TEST_F(Queues, TheGlobalQueueRunsWorkSideBySideOnFewThreads) {
  std::latch together(ThreadPool::kMaxThreads);
  std::atomic<std::size_t> begun = 0;
  std::set<std::thread::id> threads;
  // The first kMaxThreads items each hold a thread until all of them have arrived, which a smaller
  // pool would never manage. The loop must therefore queue at least kMaxThreads items.
  for (int i = 0; i < 200; ++i) {
    globalQueue()->async([&] {
      if (++begun <= ThreadPool::kMaxThreads) together.arrive_and_wait();
      mainQueue()->async([&, id = std::this_thread::get_id()] { threads.insert(id); });
    });
  }
  device_.settle();
  EXPECT_EQ(begun, 200u);
  EXPECT_EQ(threads.size(), ThreadPool::kMaxThreads);
}

TEST_F(Queues, ASerialQueueKeepsOrderAndOutlivesItsOwner) {
  std::vector<int> expected;
  {
    PrivateQueue serial("serial", Kind::kSerial);
    for (int i = 0; i < 1000; ++i) {
      expected.push_back(i);
      // Items 0, 300, 600 and 900 wait for their turn behind the asynchronous ones. The 99 items
      // after 900 may still be pending when the queue's scope ends and must run all the same.
      i % 300 == 0 ? serial.sync(noting(i)) : serial.async(noting(i));
    }
  }
  device_.settle();
  EXPECT_EQ(order_, expected);
}

TEST_F(Queues, ABarrierRunsAloneBetweenWorkThatOverlaps) {
  PrivateQueue queue("concurrent", Kind::kConcurrent);
  std::latch before(3);
  std::latch later(3);
  std::atomic<int> finished = 0;
  const auto meetAt = [&](std::latch& latch) {
    return [&] {
      latch.arrive_and_wait();
      ++finished;
    };
  };
  for (int i = 0; i < 3; ++i) queue.async(meetAt(before));
  // Reads 3 if it waits for the items before it and holds back those after it. Each latch opens
  // only when its three items overlap.
  queue.barrierAsync([&] { order_.push_back(finished); });
  for (int i = 0; i < 3; ++i) queue.async(meetAt(later));
  queue.barrierSync([&] { order_.push_back(finished); });
  EXPECT_THAT(order_, ElementsAre(3, 6));
}

TEST_F(Queues, SyncReturnsEvenWhenEveryGlobalThreadIsWaitingInIt) {
  PrivateQueue queue("table", Kind::kConcurrent);
  std::latch allBusy(ThreadPool::kMaxThreads);
  int written = 0;
  for (std::size_t i = 0; i < ThreadPool::kMaxThreads; ++i) {
    globalQueue()->async([&] {
      allBusy.arrive_and_wait();
      for (int own = 1; own <= 100; ++own) {
        queue.barrierAsync([&] { ++written; });
        // The items hold the whole pool, so sync must get the barriers ahead of it run without a
        // free thread. At own = 5, this item's five barriers have run; other items may have added
        // more.
        queue.sync([&] { EXPECT_GE(written, own); });
      }
    });
  }
  device_.settle();
  EXPECT_EQ(written, 100 * ThreadPool::kMaxThreads);
}

TEST_F(Queues, TheSystemClockFiresEarlyTimersFirstAndNoneTooSoon) {
  const auto start = clock()->uptime();
  after(1h, mainQueue(), noting(3));
  after(10ms, mainQueue(), noting(1));
  after(20ms, mainQueue(), noting(2));
  ASSERT_TRUE(device_.runUntil([&] { return order_.size() == 2; }));
  EXPECT_THAT(order_, ElementsAre(1, 2));
  EXPECT_GE(clock()->uptime() - start, 20ms);
}

TEST_F(Queues, DelayedWorkFollowsAnInjectedClock) {
  device_.restart({.manualClock = true});
  after(2s, mainQueue(), [&] { after(1h, globalQueue(), noting(2)); });
  after(2s, mainQueue(), noting(1));
  device_.advance(2s - 1ns);
  EXPECT_TRUE(order_.empty());
  device_.advance(1ns);
  EXPECT_THAT(order_, ElementsAre(1));

  // Counted from the restart, item 2 is due at 1 h 2 s, the flag at 1 h 30 min 2 s and item 3 at 2
  // h 2 s, so the skipping ends before item 3.
  after(2h, mainQueue(), noting(3));
  bool done = false;
  after(90min, mainQueue(), [&] { done = true; });
  ASSERT_TRUE(device_.runSkippingDelays([&] { return done; }));
  EXPECT_THAT(order_, ElementsAre(1, 2));
}

TEST_F(Queues, ShuttingDownReleasesPendingWorkUnrun) {
  const auto witness = std::make_shared<int>(0);
  const Work work = [witness] { ++*witness; };
  const auto old = current();
  old->mainQueue->async(work);
  after(1h, old->globalQueue, work);

  old->shutDown();
  old->globalQueue->async(work);
  old->mainQueue->async(work);
  old->mainQueue->runPending();
  EXPECT_EQ(*witness, 0);
  // One reference is the witness, the other sits in `work`: the queues keep no copy, whether it
  // was queued before the shutdown or after it.
  EXPECT_EQ(witness.use_count(), 2);
}

}  // namespace
}  // namespace qmt::platform
