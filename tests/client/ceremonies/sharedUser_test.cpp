// One user's operations in several clients and processes at once.
#include <algorithm>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/foundation/EnrollmentMapper.h"
#include "tests/client/ceremonies/TIRKTest.h"

extern char** environ;

namespace qmt::test {
namespace {

using namespace std::chrono_literals;
using testing::IsEmpty;

// Another process on the test device's folder, that runs one operation of a TIRKClient of its
// own and then ends.
class Peer {
 public:
  Peer(const std::filesystem::path& folder, const Json& config, const std::string& command,
       const std::string& user) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    const std::string configText = config.dump();
    const char* arguments[] = {QMT_TEST_PEER,   folder.c_str(), configText.c_str(),
                               command.c_str(), user.c_str(),   nullptr};
    const int spawned = posix_spawn(&child_, QMT_TEST_PEER, &actions, nullptr,
                                    const_cast<char**>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    output_ = ends[0];
    if (spawned != 0) throw std::runtime_error("cannot start the peer");
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { (void)answer(); }

  // What the operation gave: {"result": ..., "error": null or {"code": ..., "message": ...}}.
  Json answer() {
    if (output_ >= 0) {
      std::string text;
      char buffer[4096];
      for (ssize_t n; (n = read(output_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
      close(output_);
      output_ = -1;
      int status = 0;
      waitpid(child_, &status, 0);
      answer_ = Json::parse(text, nullptr, false);
    }
    return answer_;
  }

 private:
  pid_t child_ = -1;
  int output_ = -1;
  Json answer_;
};

class SharedUser : public TIRKTest {
 protected:
  Json peerConfig() const {
    return configDictionary({{"defer_registration_finish", false}, {"log_level", "error"}});
  }
  // Runs the operation in another process, and waits until its round has reached the service.
  std::unique_ptr<Peer> peerHeldAtItsRound(HeldRound& held, const std::string& command,
                                           const std::string& user = "alice") {
    holdNextRound(held);
    auto peer = std::make_unique<Peer>(device.folder(), peerConfig(), command, user);
    if (!device.runUntil([&] { return held.arrived(); })) throw std::runtime_error("no round");
    return peer;
  }
  std::shared_ptr<TIRKClient> secondClient() const {
    return TIRKClient::create(client->config()->copy());
  }

  testing::AssertionResult verifies(const std::string& user, const Json& answer) {
    if (!answer["error"].is_null()) return testing::AssertionFailure() << answer["error"];
    const auto verified = relyingParty.verify_assertion(user, answer["result"]);
    return verified ? testing::AssertionSuccess() : testing::AssertionFailure() << verified.error();
  }
  using TIRKTest::verifies;

  // The user has one two-party credential, with which both clients sign in.
  void expectOneCredentialForBoth(TIRKClient& other) {
    EXPECT_EQ(relyingParty.account("alice").credentials.size(), 1U);
    EXPECT_TRUE(signsIn("alice"));
    EXPECT_TRUE(verifies("alice", answerOf([&](auto done) { other.authenticate("alice", done); })));
  }
  // Nothing of the user is left, and they can enrol again.
  void expectGoneAndBack(const std::string& user = "alice") {
    EXPECT_THAT(client->listRegisteredUsers(), IsEmpty());
    EXPECT_EQ(client->getCredentialState(user), EnrollmentState::kNone);
    EXPECT_THAT(authenticate(user), FailsWith(7, "User is not enrolled"));
    EXPECT_THAT(enroll(user), Succeeds());
    EXPECT_TRUE(signsIn(user));
  }
};

TEST_F(SharedUser, OfTwoClientsEnrollingOneNewUserTheSecondWaitsAndIsRefused) {
  HeldRound held;
  holdNextRound(held);
  const Pending<Answer> first([&](auto done) { client->enroll("alice", done); });
  ASSERT_TRUE(device.runUntil([&] { return held.arrived(); }));
  const auto other = secondClient();
  const Pending<Answer> second([&](auto done) { other->enroll("alice", done); });
  device.settleAround(1);
  held.release();

  EXPECT_THAT(first.wait(device), Succeeds());
  EXPECT_THAT(second.wait(device), FailsWith(0, "User already enrolled with MPC credential"));
  expectOneCredentialForBoth(*other);
}

TEST_F(SharedUser, AClientSignsInAfterAnotherOneEnrolledTheUserAgain) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  ASSERT_TRUE(signsIn("alice"));
  const auto other = secondClient();
  ASSERT_THAT(statusOf([&](auto done) { other->unenroll("alice", done); }), Succeeds());
  ASSERT_THAT(answerOf([&](auto done) { other->enroll("alice", done); }), Succeeds());

  EXPECT_TRUE(signsIn("alice"));
  EXPECT_TRUE(verifies("alice", answerOf([&](auto done) { other->authenticate("alice", done); })));
}

TEST_F(SharedUser, AnUnenrolmentThatWaitedForAnEnrolmentRemovesItAndSaysTheUserWasBound) {
  const auto other = secondClient();  // made later, it would find a record of the enrolment
  HeldRound held;
  holdNextRound(held);
  const Pending<Answer> enrolment([&](auto done) { client->enroll("alice", done); });
  ASSERT_TRUE(device.runUntil([&] { return held.arrived(); }));
  ASSERT_FALSE(EnrollmentMapper::getEnrollment("alice"));
  const Pending<StatusAnswer> removal([&](auto done) { other->unenroll("alice", done); });
  device.settleAround(1);
  EXPECT_FALSE(removal.done());
  held.release();

  EXPECT_THAT(enrolment.wait(device), Succeeds());
  const StatusAnswer removed = removal.wait(device);
  EXPECT_TRUE(removed.success);
  EXPECT_EQ(removed.info, std::nullopt)
      << "the enrolment had recorded the user by the time the removal took its turn";
  EXPECT_FALSE(EnrollmentMapper::getEnrollment("alice"));
  expectGoneAndBack();
}

TEST_F(SharedUser, SignInsInTwoProcessesTakeTurnsAndEachAdvancesTheCounter) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  HeldRound held;
  const auto peer = peerHeldAtItsRound(held, "authenticate");
  const Pending<Answer> own([&](auto done) { client->authenticate("alice", done); });
  device.settleAround(0, 1);
  held.release();

  const Answer ownAnswer = own.wait(device);
  EXPECT_TRUE(verifies("alice", peer->answer()));
  EXPECT_TRUE(verifies("alice", ownAnswer));
  EXPECT_TRUE(signsIn("alice"));
}

TEST_F(SharedUser, AnUnenrolmentWaitsForASignInInAnotherProcess) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  HeldRound held;
  const auto peer = peerHeldAtItsRound(held, "authenticate");
  const Pending<StatusAnswer> removal([&](auto done) { client->unenroll("alice", done); });
  device.settleAround(0, 1);
  held.release();

  const StatusAnswer removed = removal.wait(device);
  EXPECT_TRUE(verifies("alice", peer->answer()));
  EXPECT_TRUE(removed.success && !removed.info);
  expectGoneAndBack();
}

// The sign-in found the user enrolled before it waited; by its turn nothing of the user is left.
TEST_F(SharedUser, ASignInThatWaitedForAnUnenrolmentFindsTheUserNotEnrolled) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  HeldRound held;
  const auto peer = peerHeldAtItsRound(held, "authenticate");
  const auto other = secondClient();
  const Pending<StatusAnswer> removal([&](auto done) { other->unenroll("alice", done); });
  device.settleAround(0, 1);
  const Pending<Answer> signIn([&](auto done) { client->authenticate("alice", done); });
  device.settleAround(0, 1);
  EXPECT_FALSE(signIn.done());
  held.release();

  EXPECT_TRUE(verifies("alice", peer->answer()));
  EXPECT_THAT(removal.wait(device), Succeeds());
  EXPECT_THAT(signIn.wait(device), FailsWith(7, "User is not enrolled"));
  expectGoneAndBack();
}

TEST_F(SharedUser, OfTwoProcessesEnrollingOneNewUserTheSecondWaitsAndIsRefused) {
  HeldRound held;
  const auto peer = peerHeldAtItsRound(held, "enroll");
  const Pending<Answer> own([&](auto done) { client->enroll("alice", done); });
  device.settleAround(0, 1);
  held.release();

  const Answer ownAnswer = own.wait(device);
  EXPECT_TRUE(peer->answer()["error"].is_null()) << peer->answer();
  EXPECT_THAT(ownAnswer, FailsWith(0, "User already enrolled with MPC credential"));
  EXPECT_EQ(relyingParty.account("alice").credentials.size(), 1U);
  EXPECT_TRUE(signsIn("alice"));
}

// The direct creates that write records of the user after their round: the two-party one, and the
// one of both credentials, whose passkey's marker comes before it.
struct DirectCreate {
  std::string command;  // of the peer
  std::string user;
  std::string refusal;  // of an enrolment that comes after it
};

const DirectCreate kDirectCreates[] = {
    {"webauthnCreate", "alice", "User already enrolled with MPC credential"},
    {"vntCreate", "bob", "User is already enrolled with both credentials"},
};

TEST_F(SharedUser, AnUnenrolmentWaitsForADirectCreateInAnotherProcessAndThenRemovesIt) {
  for (const DirectCreate& create : kDirectCreates) {
    SCOPED_TRACE(create.command);
    const std::string& user = create.user;
    HeldRound held;
    const auto peer = peerHeldAtItsRound(held, create.command, user);
    const Pending<StatusAnswer> removal([&](auto done) { client->unenroll(user, done); });
    device.settleAround(0, 1);
    EXPECT_FALSE(removal.done());
    // A slow registration finish: an un-enrolment that waited only for the round would end
    // before the create's last records.
    relyingParty.delay_replies(200ms);
    held.release();

    EXPECT_TRUE(removal.wait(device).success);
    EXPECT_TRUE(peer->answer()["error"].is_null()) << peer->answer();
    relyingParty.delay_replies(0ms);
    expectGoneAndBack(user);
    ASSERT_THAT(unenroll(user), Succeeds());  // the next row lists no one either
  }
}

TEST_F(SharedUser, AnEnrolmentWaitsForADirectCreateInAnotherProcessAndIsRefused) {
  for (const auto& [command, user, refusal] : kDirectCreates) {
    SCOPED_TRACE(command);
    HeldRound held;
    const auto peer = peerHeldAtItsRound(held, command, user);
    const Pending<Answer> own([&](auto done) { client->enroll(user, done); });
    device.settleAround(0, 1);
    held.release();

    const Answer ownAnswer = own.wait(device);
    EXPECT_TRUE(peer->answer()["error"].is_null()) << peer->answer();
    EXPECT_THAT(ownAnswer, FailsWith(0, refusal));
    const auto credentials = relyingParty.account(user).credentials;
    EXPECT_EQ(
        std::ranges::count(credentials, CredentialKind::TwoParty, &RegisteredCredential::kind), 1);
    EXPECT_TRUE(signsIn(user));
  }
}

// The client remembers the credential of its last sign-in, which the other process has replaced.
TEST_F(SharedUser, APartialGetAfterAnotherProcessEnrolledTheUserAgainNamesTheNewCredential) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  ASSERT_TRUE(signsIn("alice"));
  for (const std::string command : {"unenroll", "enroll"}) {
    Peer peer(device.folder(), peerConfig(), command, "alice");
    ASSERT_TRUE(peer.answer()["error"].is_null()) << command << ": " << peer.answer();
  }

  EXPECT_TRUE(
      verifies("alice", answerOf([&](auto done) { client->webauthnPartialGet("alice", done); })));
  EXPECT_TRUE(signsIn("alice"));
}

}  // namespace
}  // namespace qmt::test
