/*
 * Replaces parts of a platform with wrappers that count outstanding callbacks. A wrapper passes
 * its call on to the real part, but hands over a callback from tracked, which raises a shared
 * counter at once and lowers it when the callback is destroyed. Zero pending therefore means that
 * no tracked callback is left alive, not merely that each has been called.
 */
#include "tests/support/device/Activity.h"

#include "tests/support/device/ForwardingContext.h"

namespace qmt::test {
namespace {

using namespace platform;
using Counter = std::shared_ptr<std::atomic<int>>;

// Counts as pending until the call and all that it captured are gone, by when anything that they
// started is counted too.
template <class... Args>
std::function<void(Args...)> tracked(const Counter& pending, std::function<void(Args...)> call) {
  ++*pending;
  // The callback moves to the heap behind a deleter, so copies of the returned function share one
  // count, and a callback dropped without being called is released too.
  const std::shared_ptr<decltype(call)> held(new auto(std::move(call)), [pending](auto* finished) {
    // Deleting comes first because the captures may hold or start other tracked work, and the
    // count must not touch zero in between.
    delete finished;
    --*pending;
  });
  return [held](Args... args) { (*held)(std::move(args)...); };
}

template <class Part>
struct Tracking : Part {
  Tracking(std::shared_ptr<Part> part, Counter counter)
      : real(std::move(part)), pending(std::move(counter)) {}

  std::shared_ptr<Part> real;
  Counter pending;
};

struct TrackingQueue final : Tracking<Queue> {
  using Tracking::Tracking;

  void async(Work work) override { real->async(tracked(pending, std::move(work))); }
};

struct TrackingMainQueue final : Tracking<MainQueue> {
  using Tracking::Tracking;

  void async(Work work) override { real->async(tracked(pending, std::move(work))); }
  void runPending() override { real->runPending(); }
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
    return real->runUntil(done, limit);
  }
  void setWakeHandler(std::function<void()> wake) override { real->setWakeHandler(wake); }
};

struct TrackingHttp final : Tracking<HttpClient> {
  using Tracking::Tracking;

  void send(HttpRequest request, Reply reply) override {
    real->send(std::move(request), tracked(pending, std::move(reply)));
  }
};

struct TrackingPasskeys final : Tracking<PasskeyAuthenticator> {
  using Tracking::Tracking;

  void perform(PasskeyRequest request, Window anchor, Reply reply) override {
    real->perform(std::move(request), anchor, tracked(pending, std::move(reply)));
  }
};

// A wait counts twice: as pending, and as a wait, so that a test can tell what holds a flow up.
struct TrackingLocks final : Tracking<Locks> {
  TrackingLocks(std::shared_ptr<Locks> part, Counter counter, Counter waits)
      : Tracking(std::move(part), std::move(counter)), waiting(std::move(waits)) {}

  void lock(std::string name, std::chrono::nanoseconds patience, Taken taken) override {
    // The inner wrapper counts the wait and the outer one the pending call, so one lock adds 1 to
    // each. Both fall only when the callback is gone, so a lock still counts as waited for while
    // its callback runs.
    real->lock(std::move(name), patience, tracked(pending, tracked(waiting, std::move(taken))));
  }

  Counter waiting;
};

struct TrackingContext final : ForwardingContext {
  TrackingContext(std::shared_ptr<PresenceContext> context, Counter counter)
      : ForwardingContext(std::move(context)), pending(std::move(counter)) {}

  void evaluatePolicy(Policy policy, std::string reason, Reply reply) override {
    ForwardingContext::evaluatePolicy(policy, reason, tracked(pending, std::move(reply)));
  }
  void evaluateAccessControl(AccessControl access, std::string reason, Reply reply) override {
    ForwardingContext::evaluateAccessControl(access, reason, tracked(pending, std::move(reply)));
  }

  Counter pending;
};

struct TrackingPresence final : Tracking<Presence> {
  using Tracking::Tracking;

  // Making a context owes no call, but its prompts do, so the context is wrapped with the same
  // counter.
  std::shared_ptr<PresenceContext> makeContext(std::chrono::seconds reuseDuration) override {
    return std::make_shared<TrackingContext>(real->makeContext(reuseDuration), pending);
  }
};

}  // namespace

Activity::Activity(Platform& platform) {
  // Each wrapper holds the part that it replaces and shares ownership of the counters, so it may
  // outlive this object. Code that copied a part out of the platform before this point goes on
  // uncounted.
  platform.globalQueue = std::make_shared<TrackingQueue>(platform.globalQueue, pending_);
  platform.mainQueue = std::make_shared<TrackingMainQueue>(platform.mainQueue, pending_);
  platform.http = std::make_shared<TrackingHttp>(platform.http, pending_);
  platform.passkeys = std::make_shared<TrackingPasskeys>(platform.passkeys, pending_);
  platform.presence = std::make_shared<TrackingPresence>(platform.presence, pending_);
  platform.locks = std::make_shared<TrackingLocks>(platform.locks, pending_, waits_);
}

}  // namespace qmt::test
