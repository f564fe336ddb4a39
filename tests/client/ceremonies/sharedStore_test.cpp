// Unbinding a store while a ceremony on it is under way.
#include "tests/client/ceremonies/CeremonyTest.h"

namespace qmt::test {
namespace {

using testing::IsEmpty;

using SharedStore = CeremonyTest;

TEST_F(SharedStore, UnbindingWaitsForACeremonyThatWouldWriteTheShareBack) {
  using Unbinding = std::function<void(FIDO2Client&, StatusCompletion)>;
  const std::pair<const char*, Unbinding> unbindings[] = {
      {"unbindForUser", [](FIDO2Client& client, auto done) { client.unbindForUser(kAlice, done); }},
      {"unbindWithCompletion",
       [](FIDO2Client& client, auto done) { client.unbindWithCompletion(done); }},
  };

  for (const auto& [unbindingName, unbinding] : unbindings) {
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
