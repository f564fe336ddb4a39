// The whole library on a test device, against the stand-in services on loopback.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include <qmt/QMTConfig.h>

#include "tests/support/client/CapturedLog.h"
#include "tests/support/services/RelyingPartyService.h"
#include "tests/support/services/TwoPartyService.h"
#include "tests/support/stack/Pending.h"

namespace qmt::test {

// For anything with an `error`: it has that code, and its message holds that text.
MATCHER_P2(FailsWith, code, text, "") {
  *result_listener << "whose error is " << testing::PrintToString(arg.error);
  return arg.error && arg.error->code() == code &&
         arg.error->message().find(text) != std::string::npos;
}

// For anything with an `error`: it has none.
MATCHER(Succeeds, "") {
  *result_listener << "whose error is " << testing::PrintToString(arg.error);
  return !arg.error;
}

// A round that the two-party service has received and not yet answered.
class HeldRound {
 public:
  HeldRound();
  HeldRound(const HeldRound&) = delete;
  HeldRound& operator=(const HeldRound&) = delete;
  ~HeldRound() { release(); }

  bool arrived() const;
  // The service then answers as it would have.
  void release();

  struct State;

 private:
  friend class StackTest;
  std::shared_ptr<State> state_;
};

class StackTest : public testing::Test {
 protected:
  // The device always gets the manual clock.
  explicit StackTest(DeviceOptions options = {});
  ~StackTest() override;

  // A new configuration for the two services, in the dictionary form with `overrides` laid over
  // it. It logs at Trace, into `log`, and has no consumer id.
  std::shared_ptr<QMTConfig> makeConfig(const Json& overrides = Json::object()) const;
  // Its dictionary, as another process would be given it.
  Json configDictionary(const Json& overrides = Json::object()) const;

  // Make a call and wait for it as Pending::wait does:
  //
  //   const Answer got = answerOf([&](auto done) { client->webauthnGet(options, done); });
  template <class Report = Answer, class Start>
  Report answerOf(Start start) {
    return Pending<Report>(start).wait(device);
  }
  template <class Start>
  StatusAnswer statusOf(Start start) {
    return answerOf<StatusAnswer>(start);
  }

  // Serves the next request to the two-party service in its place, on a thread of the server's.
  // Scripts are used in the order given.
  void scriptNextRound(LoopbackServer::Handler script);
  void failNextRound(int status = 500);
  // Holds the next round back, from whichever process it comes, until the result is released.
  void holdNextRound(HeldRound& held);
  std::string twoPartyUrl() const { return twoPartyServer_.url(); }

  CapturedLog log;
  TwoPartyService twoParty;
  RelyingPartyService relyingParty;

 private:
  ServedReply serveRound(const ServedRequest& request);

  std::mutex scriptsMutex_;
  std::deque<LoopbackServer::Handler> scripts_;
  LoopbackServer twoPartyServer_;

 protected:
  TestDevice device;  // last, so that its requests end before the servers do
};

}  // namespace qmt::test
