/*
 * Runs ceremonies whose two-party round is carried by the host, either through a backend client or
 * through a callback of its own. A loopback server plays the host's backend: it unpacks the
 * request, passes it to the two-party side and keeps the body for the tests to inspect. The tests
 * cover the routes that succeed, bad replies from a backend, and callbacks that answer twice, from
 * another thread, with an error or not at all. Where a round fails, they also check that the
 * stored share or later ceremonies do not suffer.
 */
#include "tests/client/ceremonies/CeremonyTest.h"

namespace qmt::test {
namespace {

using testing::IsSupersetOf;

class HostCarried : public CeremonyTest {
 protected:
  // A host's backend that passes the round on.
  ServedReply forward(const ServedRequest& request) {
    const Json body = Json::parse(request.body);
    EXPECT_EQ(request.path, "/api/mpc_round");
    EXPECT_EQ(body["trace_id"], request.headers.at("x-trace-id"));
    const Bytes reply = round(must(base64::decode(body["mpc_request"].get<std::string>())));
    // The round is done before the lock is taken; the lock guards just the body, which the test's
    // thread reads in expectBody.
    const std::lock_guard lock(mutex_);
    lastBody_ = body;
    return {200, Json{{"round_response", base64::encode(reply)}}.dump()};
  }

  // Checks the last body, whose members beyond the common ones are `own`.
  void expectBody(const char* operation, std::vector<std::string> own) {
    const std::lock_guard lock(mutex_);
    EXPECT_EQ(lastBody_["operation"], operation);
    EXPECT_EQ(lastBody_["metadata"], Json::object());
    own.insert(own.end(), {"double_encryption_key", "client_state"});
    for (const std::string& name : own) {
      const std::string text = lastBody_.value(name, "");
      EXPECT_FALSE(must(base64::decode(text)).empty()) << name;
      // The first 40 characters are enough to find a logged secret, even one that the log cut
      // short.
      EXPECT_FALSE(log.contains(text.substr(0, 40))) << name;
    }
    lastBody_.erase("application_id");
    // The four are operation, metadata, trace_id and mpc_request; application_id is erased first,
    // so it may be there or not. A create has 1 + 2 own members and so 7 in all, a get 4 + 2 and
    // so 10. A further member sent by mistake fails here.
    EXPECT_EQ(lastBody_.size(), own.size() + 4);
  }

  Pending<> getThrough(NetworkingBlock block) {
    return Pending<>(
        [&](auto done) { client->webauthnGetWithCustomNetworking(requestOptions(), block, done); });
  }

  std::mutex mutex_;
  Json lastBody_;
  // Declared last, so that it starts after and ends before the mutex and the body that its handler
  // uses.
  LoopbackServer backend{[this](const ServedRequest& request) { return forward(request); }};
};

TEST_F(HostCarried, BothCeremoniesRunThroughEachKindOfBackendClient) {
  const auto party = RelyingParty::create(backend.url(), kAlice, kAlice);
  const auto network = NetworkClient::create(backend.url(), kAlice);
  // This metadata must stay on the device: expectBody requires the metadata in the body to be an
  // empty object.
  network->setMetadata({{"not", "sent"}});
  using Entry = std::function<void(Json, ResultCompletion)>;
  // Each route has an entry for creating, one for getting, the user whose share it uses, and a log
  // line that proves the intended path was taken.
  const std::tuple<Entry, Entry, std::string, const char*> routes[] = {
      {[&](Json o, auto done) { client->webauthnCreateWithNetworkClient(o, network, done); },
       [&](Json o, auto done) { client->webauthnGetWithNetworkClient(o, network, done); }, kAlice,
       "webauthn_get_start completed, using NetworkClient for MPC round"},
      {[&](Json o, auto done) { client->webauthnCreateWithNetworkSeparation(o, party, done); },
       [&](Json o, auto done) { client->webauthnGetWithNetworkSeparation(o, party, done); }, kAlice,
       "webauthnCreateWithNetworkSeparation started"},
      {[&](Json o, auto done) {
         client->webauthnCreateWithNetworkSeparation(kBob, o, party, done);
       },
       [&](Json o, auto done) { client->webauthnGetWithNetworkSeparation(kBob, o, party, done); },
       kBob, "webauthnGetForUser withNetworkSeparation started for user: b0b"},
  };
  for (const auto& [createEntry, getEntry, user, line] : routes) {
    SCOPED_TRACE(line);
    const auto credential =
        credentialOf(answerOf([&](auto done) { createEntry(creationOptions(), done); }));
    expectBody("webauthn_create", {"creation_options"});
    // Puts the configured user back to kAlice before the get, so the route for kBob has to find
    // its share by the user passed in.
    config->setConsumerId(kAlice);
    const auto before = shareOf(user);
    EXPECT_NO_THROW(
        verified(credential, answerOf([&](auto done) { getEntry(requestOptions(), done); })));
    expectBody("webauthn_get", {"session_id", "public_key", "webauthn_state", "request_options"});
    // A completed get replaces the share, so an unchanged one would mean that the round's result
    // was not stored.
    EXPECT_NE(shareOf(user), before);
    EXPECT_TRUE(log.contains(line));
  }
}

TEST_F(HostCarried, ABackendsBadReplyIsAClearError) {
  enrol();
  const auto share = shareOf();
  const auto getThroughBackend = [&](std::shared_ptr<NetworkClient> network) {
    return answerOf(
        [&](auto done) { client->webauthnGetWithNetworkClient(requestOptions(), network, done); });
  };
  // The third reply is valid JSON that contains the field's name, but as an array element, so it
  // counts as missing. A number in the field is reported like text that is no base64.
  const std::tuple<ServedReply, int, const char*> cases[] = {
      {{502, "{}"}, 1, "502"},
      {{200, "{}"}, 1050, "Server response missing 'round_response' field"},
      {{200, R"(["round_response"])"}, 1050, "Server response missing 'round_response' field"},
      {{200, R"({"round_response":"*"})"}, 1050, "Failed to decode base64 round_response"},
      {{200, R"({"round_response":7})"}, 1050, "Failed to decode base64 round_response"},
      {{200, R"({"round_response":""})"}, 0, ""},
  };
  for (const auto& [reply, code, text] : cases) {
    scriptNextRound([reply](const ServedRequest&) { return reply; });
    EXPECT_THAT(getThroughBackend(NetworkClient::create(twoPartyUrl(), "")), FailsWith(code, text))
        << reply.body;
  }
  EXPECT_THAT(getThroughBackend(nullptr), FailsWith(1051, ""));
  // A successful get would have changed the share; none of the failed ones may.
  EXPECT_EQ(shareOf(), share);
}

TEST_F(HostCarried, TheCallbackGetsTheSealedRequestOnTheMainQueueAndItsFirstAnswerCounts) {
  // Lives in the test because the callback returns before its thread has answered. The get assigns
  // a new thread to it, which first joins the one from the create.
  std::jthread host;
  const NetworkingBlock block = [&, main = std::this_thread::get_id()](Bytes request,
                                                                       NetworkingReply reply) {
    EXPECT_EQ(std::this_thread::get_id(), main);
    host = std::jthread([this, request, reply] {
      reply(round(request), {});
      // The second answer is an error, so the ceremony would fail if it replaced the first.
      reply({}, QMTError(QMTErrorCode::kTimeout));
    });
  };
  const auto credential = credentialOf(answerOf([&](auto done) {
    client->webauthnCreateWithCustomNetworking(creationOptions(), block, done);
  }));
  EXPECT_NO_THROW(verified(credential, getThrough(block).wait(device)));
  EXPECT_THAT(log.messages(),
              IsSupersetOf({"webauthn_create_start completed, calling customer networking block",
                            "webauthnGetWithCustomNetworking completed successfully"}));
}

TEST_F(HostCarried, AFailureOfTheCallbackCompletesOnTheThreadThatReportsIt) {
  enrol();
  NetworkingReply kept;
  const auto getting = getThrough([&](Bytes, NetworkingReply reply) { kept = reply; });
  // Lets the ceremony run until the callback has been called and kept holds its reply.
  device.settle();

  const QMTError error(QMTErrorCode::kTimeout, {}, "the host's own");
  // Response and error are given together, and the error has to win.
  std::thread host([&] { kept(Bytes{1}, error); });
  // Taken before the join, after which the thread object no longer has this id.
  const auto hostThread = host.get_id();
  host.join();
  // Already done although the device has not run since, so the completion must have run on the
  // host's thread.
  EXPECT_TRUE(getting.done());
  EXPECT_EQ(getting.wait(device, hostThread).error, error);
  EXPECT_THAT(get(), Succeeds());
}

TEST_F(HostCarried, ACallbackThatGivesNoResponseBlocksNobody) {
  const auto credential = enrol();
  const char* const nil = "Custom networking returned nil response";
  // The second callback drops its reply without calling it, and the third throws. Both have to end
  // the ceremony, which would otherwise wait without end.
  const std::tuple<NetworkingBlock, int, const char*> cases[] = {
      {[](Bytes, NetworkingReply reply) { reply({}, {}); }, 1, nil},
      {[](Bytes, NetworkingReply) {}, 1, nil},
      {[](Bytes, NetworkingReply) { throw std::runtime_error("offline"); }, 0, "offline"},
      {nullptr, 1051, ""},
  };
  for (const auto& [block, code, text] : cases) {
    // The failing get is started first and not awaited, so the ordinary get has to succeed with
    // the other still outstanding or just failed.
    const auto failing = getThrough(block);
    EXPECT_NO_THROW(verified(credential, get()));
    EXPECT_THAT(failing.wait(device), FailsWith(code, text));
  }
}

}  // namespace
}  // namespace qmt::test
