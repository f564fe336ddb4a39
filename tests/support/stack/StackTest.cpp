/*
 * Runs a test's library calls on one device and lets the test step in between the library and the
 * two-party service. A request for that service enters serveRound, which takes the front script
 * off a queue or, if there is none, passes the request to `twoParty`. The server takes scripts
 * from a thread of its own, so a mutex guards the queue.
 */
#include "tests/support/stack/StackTest.h"

#include <future>

#include <qmt/QMTInstanceRegistry.h>

namespace qmt::test {
namespace {

DeviceOptions withManualClock(DeviceOptions options) {
  options.manualClock = true;
  return options;
}

}  // namespace

struct HeldRound::State {
  std::atomic<bool> arrived = false;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::once_flag once;
};

HeldRound::HeldRound() : state_(std::make_shared<State>()) {}

bool HeldRound::arrived() const { return state_->arrived; }

void HeldRound::release() {
  // A promise throws if its value is set twice, and the destructor releases again after a test has
  // done so.
  std::call_once(state_->once, [&] { state_->release.set_value(); });
}

void StackTest::holdNextRound(HeldRound& held) {
  // The script shares ownership of the state, which thus outlives `held` if the server's thread is
  // still using it.
  scriptNextRound([this, state = held.state_](const ServedRequest& request) {
    state->arrived = true;
    state->released.wait();
    return twoParty.serve(request);
  });
}

StackTest::StackTest(DeviceOptions options)
    : twoPartyServer_([this](const ServedRequest& request) { return serveRound(request); }),
      device(withManualClock(std::move(options))) {}

StackTest::~StackTest() {
  QMTInstanceRegistry::clearAllClients();
  device.settle();
}

std::shared_ptr<QMTConfig> StackTest::makeConfig(const Json& overrides) const {
  return QMTConfig::create(configDictionary(overrides));
}

Json StackTest::configDictionary(const Json& overrides) const {
  Json dictionary{{"application_id", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
                  {"host_url", twoPartyUrl()},
                  {"authentication_host", relyingParty.url()},
                  {"passkey_rp_id", relyingParty.origin()},
                  {"log_level", "trace"}};
  dictionary.update(overrides);
  return dictionary;
}

void StackTest::scriptNextRound(LoopbackServer::Handler script) {
  const std::lock_guard lock(scriptsMutex_);
  scripts_.push_back(std::move(script));
}

void StackTest::failNextRound(int status) {
  scriptNextRound([status](const ServedRequest&) { return ServedReply{status, "{}"}; });
}

ServedReply StackTest::serveRound(const ServedRequest& request) {
  std::unique_lock lock(scriptsMutex_);
  LoopbackServer::Handler script;
  if (!scripts_.empty()) {
    script = std::move(scripts_.front());
    scripts_.pop_front();
  }
  // Unlocked before the script runs: a held round blocks inside its script, and other rounds must
  // still be served and scripted meanwhile.
  lock.unlock();
  return script ? script(request) : twoParty.serve(request);
}

}  // namespace qmt::test
