/*
 * Starts example hosts as processes of their own, sends them one command at a time and judges the
 * JSON lines that come back. The deployment holds what outlives a host, so hosts started one after
 * another under the same device name work on the same enrolments. A check reads the bare result
 * through resultOf, or the whole line through run where the error matters. The earlier tests let
 * each command end, while those on the KilledHost fixture stop a host inside a command and let a
 * fresh one show what is left of the user.
 */
#include <algorithm>
#include <chrono>
#include <fstream>

#include <gmock/gmock.h>

#include "tests/support/example/Deployment.h"
#include "tests/support/example/RandomKills.h"

namespace qmt::test {
namespace {

TEST(ExampleHost, WhatOneProcessEnrolledTheNextFinds) {
  Deployment deployment;
  deployment.start("phone").resultOf("enroll alice");
  deployment.start("phone").resultOf("enroll bob required");

  ExampleHost host = deployment.start("phone");
  EXPECT_THAT(host.resultOf("list").get<std::vector<std::string>>(),
              testing::UnorderedElementsAre("alice", "bob"));
  EXPECT_TRUE(host.resultOf("check alice").contains("rawId"));
  EXPECT_TRUE(deployment.signIn(host, "bob", "required").user_verified);
  // Compares the text and not the parsed value, so the order of the three members is fixed too.
  EXPECT_EQ(host.run("unenroll bob").dump(), R"({"result":true,"metadata":null,"error":null})");
  EXPECT_FALSE(deployment.signIn(host, "alice").user_verified);
  EXPECT_EQ(host.finish(), 0);
  // Another device name has its own storage, and nobody enrolled gives an empty array, not null.
  EXPECT_EQ(deployment.start("tablet").resultOf("list"), Json::array());
}

TEST(ExampleHost, EveryFailureIsALineAndTheNextCommandRuns) {
  Deployment deployment(Json{{"requires_biometrics", true}});
  deployment.start("phone").resultOf("enroll alice");

  ExampleHost refusing = deployment.start("phone", "refuse");
  // A refused presence, a byte that UTF-8 never contains, a missing user and an unknown command,
  // all sent to one process: each answer also proves that the failure before it did not end the
  // host.
  for (const char* command : {"authenticate alice", "authenticate \xFF", "enroll", "dance alice"}) {
    const Json line = refusing.run(command);
    EXPECT_TRUE(line.at("result").is_null()) << command;
    EXPECT_TRUE(line.at("error").at("code").is_number()) << command;
    EXPECT_EQ(line.at("error").at("trace_id").get<std::string>().size(), 36) << command;
  }
  // Read after the four failures, so a further round begun by one of them would show here.
  EXPECT_EQ(deployment.twoParty.rounds(), 1);

  ExampleHost approving = deployment.start("phone");
  EXPECT_EQ(deployment.signIn(approving, "alice").counter, 0);
}

TEST(ExampleHost, BadArgumentsAreExplained) {
  const TemporaryFolder folder;
  const std::string config = folder.path() / "config.json";
  // An array is valid JSON but no object, so the last case fails on the kind of value and not on
  // parsing.
  std::ofstream(config) << "[]";
  const auto log = folder.path() / "log.txt";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  for (const Case& each : std::initializer_list<Case>{
           {{"--config", config}, "--device is required"},
           {{"--config", config, "--device", folder.path(), "--presence", "maybe"}, "--presence"},
           {{"--config", config, "--device", folder.path()}, "must hold a JSON object"},
       }) {
    // Otherwise a message left by the case before could satisfy the search below.
    std::filesystem::remove(log);
    EXPECT_GT(ExampleHost(each.arguments, log).finish(), 0);
    EXPECT_THAT((std::ostringstream() << std::ifstream(log).rdbuf()).str(),
                testing::HasSubstr(each.message));
  }
}

TEST(ExampleHost, ItsStatusSaysWhetherAnyCommandFailed) {
  Deployment deployment;
  ExampleHost succeeding = deployment.start("phone");
  succeeding.resultOf("enroll alice");
  EXPECT_EQ(succeeding.finish(), 0);

  // A failure early on counts, though later commands succeed.
  ExampleHost failing = deployment.start("phone");
  // Only alice is enrolled, by the host above, and code 7 is the answer for a user who is not.
  EXPECT_EQ(failing.run("authenticate bob").at("error").at("code"), 7);
  failing.resultOf("authenticate alice");
  failing.resultOf("list");
  EXPECT_EQ(failing.finish(), 1);
}

// Test bodies derive from this fixture, so they reach the deployment and the two helpers but not
// kills_.
class KilledHost : public testing::Test {
 protected:
  void killDuring(ExampleHost& host, const std::string& command, std::chrono::nanoseconds length) {
    kills_.during(host, command, length);
  }
  // The work really runs, and tests rely on its effects as well as on its duration.
  static std::chrono::nanoseconds lengthOf(const auto& work) { return RandomKills::lengthOf(work); }

  Deployment deployment_;

 private:
  RandomKills kills_;
};

TEST_F(KilledHost, AnEnrolledUserCanAlwaysAuthenticate) {
  deployment_.start("phone").resultOf("enroll alice");
  for (int kill = 0; kill < 40; ++kill) {
    ExampleHost host = deployment_.start("phone");
    // Judges the kill of the round before, since this host starts on the storage which that one
    // left.
    ASSERT_NO_THROW(deployment_.signIn(host, "alice")) << deployment_.log();
    // The argument is evaluated first: one whole sign-in is timed, then the same command is sent
    // again and killed within about that time.
    killDuring(host, "authenticate alice", lengthOf([&] { host.resultOf("authenticate alice"); }));
  }
}

TEST_F(KilledHost, AHalfEnrolledUserCanEnrolAgain) {
  // A guess for the first round only; each later round uses the enrolment timed in the one before.
  std::chrono::nanoseconds length = std::chrono::milliseconds(100);
  for (int kill = 0; kill < 10; ++kill) {
    const std::string user = "user" + std::to_string(kill);
    ExampleHost doomed = deployment_.start("phone");
    // An answered command shows that the host is up, so the kill falls into the enrolment and not
    // into the start.
    doomed.resultOf("list");
    killDuring(doomed, "enroll " + user, length);

    ExampleHost host = deployment_.start("phone");
    // Has to succeed whether the kill left much of the user or nothing.
    host.resultOf("unenroll " + user);
    length = lengthOf([&] { host.resultOf("enroll " + user); });
    ASSERT_NO_THROW(deployment_.signIn(host, user)) << deployment_.log();
  }
}

// After a kill anywhere in "enroll, authenticate, unenroll, enroll", sign-in, the check and the
// list tell the same story of the user, any error names its way out, and the way out works.
TEST_F(KilledHost, AfterAKillDuringEnrolmentOrUnenrolmentEveryAnswerAgrees) {
  const std::vector<std::string> commands{"enroll", "authenticate", "unenroll", "enroll"};
  // Starting values, replaced once a round runs that step whole. The last step is never run whole,
  // so it keeps its 100 ms.
  std::vector<std::chrono::nanoseconds> lengths(commands.size(), std::chrono::milliseconds(100));
  for (int kill = 0; kill < 20; ++kill) {
    const std::string user = "user" + std::to_string(kill);
    // Takes the steps in turn: kill 6 gives 6 % 4 = 2, so enroll and authenticate run whole and
    // unenroll is killed.
    const auto killed = static_cast<std::size_t>(kill) % commands.size();
    ExampleHost doomed = deployment_.start("phone");
    for (std::size_t done = 0; done < killed; ++done) {
      lengths[done] = lengthOf([&] { doomed.resultOf(commands[done] + " " + user); });
    }
    killDuring(doomed, commands[killed] + " " + user, lengths[killed]);

    ExampleHost host = deployment_.start("phone");
    const Json signIn = host.run("authenticate " + user);
    const Json check = host.run("check " + user);
    const auto listed = host.resultOf("list").get<std::vector<std::string>>();
    const bool inList = std::ranges::find(listed, user) != listed.end();
    const std::string story = signIn.dump() + "\n" + check.dump() + "\n" + deployment_.log();
    if (signIn.at("error").is_null()) {
      EXPECT_TRUE(check.at("result").contains("rawId")) << story;
      EXPECT_TRUE(inList) << story;
    } else if (signIn.at("error").at("code") == 7) {
      // For a user who is not enrolled, the check answers null without an error.
      EXPECT_EQ(check, Json({{"result", nullptr}, {"metadata", nullptr}, {"error", nullptr}}))
          << story;
      EXPECT_FALSE(inList) << story;
    } else {
      EXPECT_THAT(signIn.at("error").at("message").get<std::string>(),
                  testing::HasSubstr("on this device and enroll again"))
          << story;
      if (signIn.at("error").at("code") == 104) {
        EXPECT_EQ(check.at("error").value("message", ""),
                  signIn.at("error").at("message").get<std::string>())
            << story;
      }
    }
    // Follows every outcome above, so un-enrolling must also work for a user who is already gone.
    host.resultOf("unenroll " + user);
    host.resultOf("enroll " + user);
    ASSERT_NO_THROW(deployment_.signIn(host, user)) << deployment_.log();
  }
}

}  // namespace
}  // namespace qmt::test
