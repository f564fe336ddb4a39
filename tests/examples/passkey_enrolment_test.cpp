// Enrolments and additions of a passkey that end early: killed at a commit of the storage or at any
// moment, failed at a service or cancelled by the owner. Afterwards the device tells one story of
// the user, every error names its way out, and the way out works.
#include <algorithm>
#include <csignal>
#include <optional>
#include <stdexcept>

#include <gmock/gmock.h>

#include "tests/support/example/Deployment.h"
#include "tests/support/example/RandomKills.h"

namespace qmt::test {
namespace {

using testing::AllOf;
using testing::AnyOf;
using testing::HasSubstr;

constexpr std::string_view kWayOut = "on this device and enroll again";

bool failed(const Json& line) { return !line.at("error").is_null(); }
std::string messageOf(const Json& line) { return line.at("error").value("message", ""); }

std::optional<Json> lineUnlessKilled(ExampleHost& host, const std::string& command) {
  try {
    return host.run(command);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

class PasskeyEnrolment : public testing::Test {
 protected:
  // Sign-in with either credential, the check and the list agree on whether the user is enrolled.
  // With `passkeyOrNothing` an enrolled user must have the passkey too.
  void expectOneStory(ExampleHost& host, const std::string& user, bool passkeyOrNothing) {
    const Json check = host.run("check " + user);
    const auto listed = host.resultOf("list").get<std::vector<std::string>>();
    const bool inList = std::ranges::find(listed, user) != listed.end();
    for (const std::string keyword : {"prevented", "required"}) {
      const Json signIn = host.run("authenticate " + user + " " + keyword);
      const std::string story = keyword + ": " + signIn.dump() + "\n" + check.dump() + "\n" +
                                (inList ? "listed" : "not listed") + "\n" + deployment_.log();
      if (!failed(signIn)) {
        EXPECT_TRUE(check.at("result").contains("rawId")) << story;
        EXPECT_TRUE(inList) << story;
      } else if (signIn.at("error").at("code") == 7) {
        if (keyword == "required" && !passkeyOrNothing) continue;
        EXPECT_EQ(check, Json({{"result", nullptr}, {"metadata", nullptr}, {"error", nullptr}}))
            << story;
        EXPECT_FALSE(inList) << story;
      } else {
        EXPECT_THAT(messageOf(signIn), HasSubstr(kWayOut)) << story;
        if (signIn.at("error").at("code") == 104) {
          EXPECT_EQ(messageOf(check), messageOf(signIn)) << story;
        }
      }
    }
  }

  // Enrolling again works, or refuses and names un-enrolment, after which un-enrolling and
  // enrolling work. Then both credentials sign the user in.
  void expectWayBack(ExampleHost& host, const std::string& user) {
    const Json again = host.run("enroll " + user + " required");
    if (failed(again)) {
      EXPECT_THAT(messageOf(again), AnyOf(HasSubstr("un-enroll"), HasSubstr("Un-enroll")))
          << deployment_.log();
      host.resultOf("unenroll " + user);
      host.resultOf("enroll " + user + " required");
    }
    EXPECT_TRUE(deployment_.signIn(host, user, "required").user_verified) << deployment_.log();
    EXPECT_FALSE(deployment_.signIn(host, user).user_verified) << deployment_.log();
  }

  Deployment deployment_;
  RandomKills kills_;
};

// A command that is stopped early, after `before` has run whole for the same user: "{}" stands for
// the user. A user who `hadPasskey` must have one that works whenever the command ends.
struct Stopped {
  std::string before;
  std::string command;
  bool hadPasskey = false;

  std::string forUser(const std::string& user, bool first) const {
    std::string text = first ? before : command;
    if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, user);
    return text;
  }
  // A user who is enrolled after it has a passkey, too.
  bool passkeyOrNothing() const { return before.empty() || hadPasskey; }
};

const Stopped kFreshRequired{"", "enroll {} required"};
const Stopped kFreshPreferred{"", "enroll {} preferred"};
const Stopped kAddedOnSignIn{"enroll {}", "authenticate {} preferred"};
const Stopped kReEnrolled{"enroll {} required", "enroll {} re-enroll", true};

class StoppedCommand : public PasskeyEnrolment {
 protected:
  void runBefore(ExampleHost& host, const Stopped& stopped, const std::string& user) {
    if (!stopped.before.empty()) host.resultOf(stopped.forUser(user, true));
  }

  void expectWayBackAfter(const Stopped& stopped, const std::string& user) {
    ExampleHost host = deployment_.start("phone");
    expectOneStory(host, user, stopped.passkeyOrNothing());
    if (stopped.hadPasskey) {
      EXPECT_TRUE(deployment_.signIn(host, user, "required").user_verified) << deployment_.log();
    }
    if (onlyTheRelyingPartyHasThePasskey(host, user)) expectReEnrolmentToAddIt(host, user);
    expectWayBack(host, user);
  }

  // As a kill between the relying party's registration of a passkey added to a two-party
  // credential and the device's record of it leaves the user.
  bool onlyTheRelyingPartyHasThePasskey(ExampleHost& host, const std::string& user) {
    if (!deployment_.relyingParty.account(user).newest(CredentialKind::Passkey)) return false;
    if (failed(host.run("authenticate " + user + " prevented"))) return false;
    const Json signIn = host.run("authenticate " + user + " required");
    return failed(signIn) && signIn.at("error").at("code") == 7;
  }

  // The two-party credential works, so the way out that keeps it comes first, and it works.
  void expectReEnrolmentToAddIt(ExampleHost& host, const std::string& user) {
    ++passkeysOnlyThere_;
    EXPECT_THAT(messageOf(host.run("enroll " + user + " required")),
                AllOf(HasSubstr("\"re-enroll\""), HasSubstr("un-enroll")))
        << deployment_.log();
    host.resultOf("enroll " + user + " re-enroll");
    EXPECT_TRUE(deployment_.signIn(host, user, "required").user_verified) << deployment_.log();
  }

  int passkeysOnlyThere_ = 0;  // users whom a kill left so
};

// Every sync is a moment between two commits, so this stops the command once after each of them.
// Both fresh enrolments write alike, so one of them stands for the other here. Each command is
// stopped at several commits, by the kill and by nothing else, or the test would show nothing.
TEST_F(StoppedCommand, AKillAtAnyCommitLeavesOneStoryAndAWayBack) {
  deployment_.start("phone").resultOf("list");  // so that the storage is there before the count
  int each = 0;
  for (const Stopped& stopped : {kFreshRequired, kAddedOnSignIn, kReEnrolled}) {
    ++each;
    bool ended = false;
    int kills = 0;
    for (int sync = 1; !ended; ++sync) {
      ASSERT_LT(sync, 200) << stopped.command << " never ends";
      const std::string user = "user" + std::to_string(each) + "-" + std::to_string(sync);
      SCOPED_TRACE(stopped.command + ", killed at sync " + std::to_string(sync));
      {
        ExampleHost doomed = deployment_.start("phone");
        runBefore(doomed, stopped, user);
      }
      {
        ExampleHost doomed = deployment_.start(
            "phone", "approve",
            {"LD_PRELOAD=" QMT_KILL_AT_SYNC_LIBRARY, "QMT_KILL_AT_SYNC=" + std::to_string(sync)});
        const auto line = lineUnlessKilled(doomed, stopped.forUser(user, false));
        ended = line.has_value();
        if (line) {
          ASSERT_FALSE(failed(*line)) << deployment_.log();
        } else {
          doomed.finish();
          ASSERT_EQ(doomed.endingSignal(), SIGKILL) << deployment_.log();
          ++kills;
        }
      }
      expectWayBackAfter(stopped, user);
    }
    EXPECT_GT(kills, 2) << stopped.command << " was stopped at too few commits";
  }
  // The passkey's record is the addition's last commit but the proof's.
  EXPECT_GT(passkeysOnlyThere_, 0);
}

TEST_F(StoppedCommand, AKillAtAnyMomentLeavesOneStoryAndAWayBack) {
  int each = 0;
  for (const Stopped& stopped : {kFreshRequired, kFreshPreferred, kAddedOnSignIn, kReEnrolled}) {
    SCOPED_TRACE(stopped.command);
    ExampleHost timing = deployment_.start("phone");
    const std::string prefix = "user" + std::to_string(++each) + "-";
    runBefore(timing, stopped, prefix + "timed");
    const auto length =
        RandomKills::lengthOf([&] { timing.resultOf(stopped.forUser(prefix + "timed", false)); });

    for (int kill = 1; kill <= 6; ++kill) {
      const std::string user = prefix + std::to_string(kill);
      ExampleHost doomed = deployment_.start("phone");
      runBefore(doomed, stopped, user);
      kills_.during(doomed, stopped.forUser(user, false), length);
      expectWayBackAfter(stopped, user);
    }
  }
}

TEST_F(PasskeyEnrolment, AnAdditionThatFailsOrIsCancelledLeavesThePasskeyThatTheUserHad) {
  const struct {
    std::string presence;
    std::string_view failingPath;
  } cases[] = {
      {"refuse", {}},
      {"approve", rp_path::kPasskeyRegistrationStart},
      {"approve", rp_path::kPasskeyRegistrationFinish},
  };
  ExampleHost host = deployment_.start("phone");
  host.resultOf("enroll jack required");
  for (const auto& [presence, failingPath] : cases) {
    SCOPED_TRACE(presence + " " + std::string(failingPath));
    if (!failingPath.empty()) deployment_.relyingParty.fail_next(failingPath, 503);
    EXPECT_TRUE(failed(deployment_.start("phone", presence).run("enroll jack re-enroll")));

    EXPECT_TRUE(deployment_.signIn(host, "jack", "required").user_verified) << deployment_.log();
    EXPECT_THAT(messageOf(host.run("enroll jack required")), HasSubstr("both credentials"));
  }
}

TEST_F(PasskeyEnrolment, ATwoPartyRegistrationThatFailsToFinishNamesTheWayOut) {
  deployment_.relyingParty.fail_next(rp_path::kRegistrationFinish, 503);
  ExampleHost host = deployment_.start("phone");
  EXPECT_TRUE(failed(host.run("enroll liam required")));

  expectOneStory(host, "liam", true);
  for (const char* command : {"authenticate liam required", "authenticate liam preferred",
                              "authenticate liam prevented", "enroll liam re-enroll"}) {
    const Json refused = host.run(command);
    EXPECT_THAT(messageOf(refused), HasSubstr(kWayOut)) << command << ": " << refused.dump();
  }
  EXPECT_THAT(messageOf(host.run("enroll liam required")),
              AllOf(HasSubstr("which the relying party does not know"), HasSubstr(kWayOut)));
  expectWayBack(host, "liam");
}

// By default the host's server finishes the registration, and until then the relying party knows
// only the passkey: the refusal must not send the host to throw away what its server is to finish.
TEST(DeferredFinish, TheRefusalBeforeTheServersFinishKeepsTheCredential) {
  Deployment deployment({{"defer_registration_finish", true}});
  ExampleHost host = deployment.start("phone");
  const Json enrolled = host.resultOf("enroll mia required");

  EXPECT_THAT(messageOf(host.run("enroll mia required")),
              HasSubstr("Unless the host's server is still to finish the registration, un-enroll"));
  ASSERT_TRUE(deployment.relyingParty.verify_registration("mia", enrolled)) << deployment.log();
  EXPECT_TRUE(deployment.signIn(host, "mia", "required").user_verified) << deployment.log();
  EXPECT_FALSE(deployment.signIn(host, "mia").user_verified) << deployment.log();
  EXPECT_THAT(messageOf(host.run("enroll mia required")), HasSubstr("both credentials"));
}

}  // namespace
}  // namespace qmt::test
