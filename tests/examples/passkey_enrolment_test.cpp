// Enrolments and additions of a passkey that end early: killed at a commit of the storage or at any
// moment, failed at a service or cancelled by the owner. Afterwards the device tells one story of
// the user, every error names its way out, and the way out works.
#include <algorithm>
#include <optional>
#include <stdexcept>

#include <gmock/gmock.h>

#include "tests/support/example/Deployment.h"
#include "tests/support/example/RandomKills.h"

namespace qmt::test {
namespace {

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

// Every sync is a moment between two commits, so this stops the enrolment once after each of them.
TEST_F(PasskeyEnrolment, AKillAtAnyCommitOfADualEnrolmentLeavesOneStoryAndAWayBack) {
  deployment_.start("phone").resultOf("list");  // so that the storage is there before the count
  bool ended = false;
  for (int sync = 1; !ended; ++sync) {
    ASSERT_LT(sync, 200) << "the enrolment never ends";
    const std::string user = "user" + std::to_string(sync);
    {
      ExampleHost doomed = deployment_.start(
          "phone", "approve",
          {"LD_PRELOAD=" QMT_KILL_AT_SYNC_LIBRARY, "QMT_KILL_AT_SYNC=" + std::to_string(sync)});
      const auto line = lineUnlessKilled(doomed, "enroll " + user + " required");
      ended = line.has_value();
      if (line) ASSERT_FALSE(failed(*line)) << deployment_.log();
    }
    SCOPED_TRACE("killed at sync " + std::to_string(sync));
    ExampleHost host = deployment_.start("phone");
    expectOneStory(host, user, true);
    expectWayBack(host, user);
  }
}

// The fresh enrolment that may do without the passkey, the addition during a sign-in, and the new
// passkey of a re-enrolment, which must leave the user a passkey that works whenever it ends.
TEST_F(PasskeyEnrolment, AKillAtAnyMomentOfAnEnrolmentOrAnAdditionLeavesOneStoryAndAWayBack) {
  const struct {
    std::string before;
    std::string command;
    bool hadPasskey;
  } cases[] = {
      {"", "enroll {} preferred", false},
      {"enroll {}", "authenticate {} preferred", false},
      {"enroll {} required", "enroll {} re-enroll", true},
  };
  const auto forUser = [](const std::string& pattern, const std::string& user) {
    std::string text = pattern;
    if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, user);
    return text;
  };
  for (std::size_t each = 0; each < std::size(cases); ++each) {
    const auto& [before, command, hadPasskey] = cases[each];
    SCOPED_TRACE(command);
    ExampleHost timing = deployment_.start("phone");
    const std::string probe = "case" + std::to_string(each);
    if (!before.empty()) timing.resultOf(forUser(before, probe));
    const auto length = RandomKills::lengthOf([&] { timing.resultOf(forUser(command, probe)); });

    for (int kill = 0; kill < 6; ++kill) {
      const std::string user = probe + "-" + std::to_string(kill);
      ExampleHost doomed = deployment_.start("phone");
      if (!before.empty()) doomed.resultOf(forUser(before, user));
      kills_.during(doomed, forUser(command, user), length);

      ExampleHost host = deployment_.start("phone");
      expectOneStory(host, user, before.empty() || hadPasskey);
      if (hadPasskey) {
        EXPECT_TRUE(deployment_.signIn(host, user, "required").user_verified) << deployment_.log();
      }
      expectWayBack(host, user);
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
  for (const char* keyword : {"required", "preferred", "prevented"}) {
    const Json signIn = host.run(std::string("authenticate liam ") + keyword);
    EXPECT_THAT(messageOf(signIn), HasSubstr(kWayOut)) << keyword << ": " << signIn.dump();
  }
  EXPECT_THAT(messageOf(host.run("enroll liam required")), HasSubstr(kWayOut));
  expectWayBack(host, "liam");
}

}  // namespace
}  // namespace qmt::test
