// Unbinding a store while a ceremony on it is under way.
#include "tests/client/ceremonies/CeremonyTest.h"

namespace qmt::test {
namespace {

using testing::IsEmpty;

using Unbinding = std::function<void(FIDO2Client&, StatusCompletion)>;
const std::pair<const char*, Unbinding> kUnbindings[] = {
    {"unbindForUser", [](FIDO2Client& client, auto done) { client.unbindForUser(kAlice, done); }},
    {"unbindWithCompletion",
     [](FIDO2Client& client, auto done) { client.unbindWithCompletion(done); }},
};

using EndCall = void (FIDO2Client::*)(const FIDO2Client::StartResult&, Bytes, ResultCompletion);

class SharedStore : public CeremonyTest {
 protected:
  Answer end(EndCall call, const FIDO2Client::StartResult& start, const Bytes& reply) {
    return answerOf([&](auto done) { ((*client).*call)(start, reply, done); });
  }
  StatusAnswer unbind(const Unbinding& unbinding) {
    return statusOf([&](auto done) { unbinding(*client, done); });
  }

  // The enclave's keys and the keychain's items, whoever they belong to.
  static std::vector<std::string> stored() {
    auto names = *platform::enclave()->tags();
    const auto accounts = *platform::keychain()->accounts("");
    names.insert(names.end(), accounts.begin(), accounts.end());
    std::ranges::sort(names);
    return names;
  }
};

// A host carries the round between the steps, and takes no lock meanwhile.
TEST_F(SharedStore, AnEndAfterAnUnbindingStoresNothingAndTheUserIsGone) {
  struct Case {
    const char* name;
    EndCall call;
    bool create;
  };
  const Case cases[] = {
      {"get end", &FIDO2Client::webauthnGetEnd, false},
      {"get finish", &FIDO2Client::webauthnGetFinish, false},
      {"create end", &FIDO2Client::webauthnCreateEnd, true},
  };
  for (const auto& [unbindingName, unbinding] : kUnbindings) {
    for (const auto& [name, call, create] : cases) {
      SCOPED_TRACE(testing::Message() << unbindingName << ", " << name);
      enrol();
      const FIDO2Client::StartResult start =
          create ? FIDO2Client::StartResult(startCreate().result) : startGet().result;
      ASSERT_TRUE(start);
      const Bytes reply = round(start->mpcRequest);

      ASSERT_THAT(unbind(unbinding), Succeeds());
      EXPECT_THAT(end(call, start, reply), FailsWith(1031, "start it again"));

      EXPECT_THAT(client->listRegisteredUsers(), IsEmpty());
      EXPECT_FALSE(shareOf());
      EXPECT_THAT(startGet(), FailsWith(1051, "Missing WebAuthn state"));
      verified(enrol(), get());
      ASSERT_THAT(unbind(unbinding), Succeeds());
    }
  }
}

// Both start from one share. The service keeps the refreshed share of the round that it answered
// last, which here is the first's; the other end would store a share that the service has dropped.
TEST_F(SharedStore, OfTwoGetsFromOneStoredShareOnlyTheFirstEndStores) {
  const auto credential = enrol();
  for (const EndCall second : {&FIDO2Client::webauthnGetEnd, &FIDO2Client::webauthnGetFinish}) {
    const auto first = startGet().result;
    const auto other = startGet().result;
    ASSERT_TRUE(first && other);
    const Bytes otherReply = round(other->mpcRequest);
    const Bytes firstReply = round(first->mpcRequest);
    EXPECT_NO_THROW(verified(credential, end(&FIDO2Client::webauthnGetEnd, first, firstReply)));
    const auto share = shareOf();

    EXPECT_THAT(end(second, other, otherReply), FailsWith(1031, "start it again"));
    // A copy lacks what the start read of the share, but carries the state that it read.
    const auto copy = std::make_shared<WebAuthnGetStartResult>(*other);
    EXPECT_THAT(end(second, copy, otherReply), FailsWith(1031, "start it again"));
    EXPECT_EQ(shareOf(), share);
    EXPECT_NO_THROW(verified(credential, get()));
  }
}

// The end would otherwise store its share while the ceremony that holds the store replaces it.
TEST_F(SharedStore, AStepWaitsForTheCeremonyThatHoldsItsStore) {
  const auto credential = enrol();
  const auto start = startGet().result;
  ASSERT_TRUE(start);
  const Bytes reply = round(start->mpcRequest);
  HeldRound held;
  holdNextRound(held);
  const Pending<Answer> signIn(
      [&](auto done) { client->webauthnGet(kAlice, requestOptions(), done); });
  ASSERT_TRUE(device.runUntil([&] { return held.arrived(); }));

  const Pending<Answer> ending([&](auto done) { client->webauthnGetEnd(start, reply, done); });
  device.settleAround(1);
  EXPECT_FALSE(ending.done());
  held.release();

  EXPECT_NO_THROW(verified(credential, signIn.wait(device)));
  EXPECT_THAT(ending.wait(device), FailsWith(1031, "start it again"));
  EXPECT_NO_THROW(verified(credential, get()));
}

TEST_F(SharedStore, UnbindingLeavesNoKeyOrItemOfTheUser) {
  enrol(kBob);
  const auto others = stored();
  for (const auto& [unbindingName, unbinding] : kUnbindings) {
    SCOPED_TRACE(unbindingName);
    config->setConsumerId(kAlice);
    enrol(kAlice);
    ASSERT_THAT(get(kAlice), Succeeds());  // writes the credential apart from the store
    ASSERT_NE(stored(), others);

    ASSERT_THAT(unbind(unbinding), Succeeds());
    EXPECT_EQ(stored(), others);
  }
  EXPECT_NO_THROW(verified(enrol(kAlice), get(kAlice)));
  EXPECT_THAT(get(kBob), Succeeds());
}

TEST_F(SharedStore, UnbindingWaitsForACeremonyThatWouldWriteTheShareBack) {
  for (const auto& [unbindingName, unbinding] : kUnbindings) {
    for (const bool hostCarried : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << unbindingName << (hostCarried ? ", host-carried" : ", one-shot"));
      enrol();
      HeldRound held;
      std::function<void()> carry;
      std::optional<Pending<Answer>> signIn;
      if (hostCarried) {
        signIn.emplace([&](auto done) {
          client->webauthnGetWithCustomNetworking(
              requestOptions(),
              [&](const Bytes& request, const NetworkingReply& reply) {
                carry = [this, reply, request] { reply(round(request), {}); };
              },
              done);
        });
        ASSERT_TRUE(device.runUntil([&] { return carry != nullptr; }));
      } else {
        holdNextRound(held);
        signIn.emplace([&](auto done) { client->webauthnGet(kAlice, requestOptions(), done); });
        ASSERT_TRUE(device.runUntil([&] { return held.arrived(); }));
        carry = [&] { held.release(); };
      }

      const Pending<StatusAnswer> unbound([&](auto done) { unbinding(*client, done); });
      device.settleAround(hostCarried ? 0 : 1);
      EXPECT_FALSE(unbound.done());
      carry();

      EXPECT_THAT(signIn->wait(device), Succeeds());
      EXPECT_THAT(unbound.wait(device), Succeeds());
      EXPECT_THAT(client->listRegisteredUsers(), IsEmpty());
      EXPECT_FALSE(shareOf());
      EXPECT_TRUE(startGet().error);
      verified(enrol(), get());
    }
  }
}

TEST_F(SharedStore, ACeremonyWaitsForAnotherProcessAsLongAsItsPatienceLasts) {
  enrol();
  const auto before = shareOf();
  const auto otherProcess = platform::makeLinuxPlatform({.folder = device.folder()}).locks;
  std::unique_ptr<platform::Locks::Held> held;
  const std::string name =
      "store-" + Uuid::parse_hyphenated(client->storageIdentifier())->upper_text();
  otherProcess->lock(name, {}, [&](auto taken) { held = *std::move(taken); });
  ASSERT_TRUE(held);

  const Pending<Answer> signIn(
      [&](auto done) { client->webauthnGet(kAlice, requestOptions(), done); });
  device.settleAround(0, 1);
  device.clock().advance(std::chrono::minutes(2));

  EXPECT_THAT(signIn.wait(device), FailsWith(103, "Another process is using this store"));
  EXPECT_EQ(shareOf(), before);
  held.reset();
  EXPECT_THAT(get(), Succeeds());
}

}  // namespace
}  // namespace qmt::test
