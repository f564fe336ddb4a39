#pragma once

#include <qmt/qmt.h>

#include "base/uuid.h"
#include "tests/support/stack/StackTest.h"

namespace qmt::test {

// A TIRKClient with passkeys that finishes its own registrations.
class TIRKTest : public StackTest {
 protected:
  // What a new process would have.
  void restart(DeviceOptions options = {}, bool passkeys = true) {
    options.manualClock = true;
    device.restart(std::move(options));
    client = makeClient(passkeys);
  }

  // Calls a method that ends in a ResultCompletion, and waits for it.
  template <class Method, class... Args>
  Answer call(Method method, const Args&... args) {
    return answerOf([&](auto done) { std::invoke(method, *client, args..., done); });
  }
  Answer enroll(const std::string& userId, const std::string& keyword = "prevented") {
    return answerOf([&](auto done) { client->enroll(userId, keyword, done); });
  }
  Answer authenticate(const std::string& userId, const std::string& keyword = "prevented") {
    return answerOf([&](auto done) { client->authenticate(userId, keyword, done); });
  }
  StatusAnswer unenroll(const std::string& userId) {
    return statusOf([&](auto done) { client->unenroll(userId, done); });
  }

  // Whether the relying party accepts the answer as that user's two-party assertion.
  testing::AssertionResult verifies(const std::string& userId, const Answer& answer) {
    if (answer.error) return testing::AssertionFailure() << answer.error->message();
    const auto verified = relyingParty.verify_assertion(userId, answer.result.value());
    return verified ? testing::AssertionSuccess() : testing::AssertionFailure() << verified.error();
  }
  testing::AssertionResult signsIn(const std::string& userId) {
    return verifies(userId, authenticate(userId));
  }

  std::shared_ptr<TIRKClient> client = makeClient(/*passkeys=*/true);

 private:
  std::shared_ptr<TIRKClient> makeClient(bool passkeys) const {
    const auto config = makeConfig({{"defer_registration_finish", false}});
    if (!passkeys) config->setPasskeyRpId(std::nullopt);
    return TIRKClient::create(config);
  }
};

// The message without the code's standard text.
inline std::string detailOf(const QMTError& error) {
  return error.message().substr(error.message().find('\n') + 1);
}

}  // namespace qmt::test
