// Two processes of the host on one device, serving the same user.
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "tests/support/example/Deployment.h"

namespace qmt::test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// Each command adds a passkey to a user who holds the two-party credential, in two calls of the
// relying party, and the other process un-enrols the user between them. Whichever of the two goes
// first, an un-enrolment that reports success leaves the user gone.
struct Addition {
  std::string user;
  std::string enrolment;  // its keyword
  std::string command;
};

void PrintTo(const Addition& addition, std::ostream* out) { *out << addition.command; }

class AnUnenrolmentThatSucceeded : public testing::TestWithParam<Addition> {};

TEST_P(AnUnenrolmentThatSucceeded, IsNotUndoneByAPasskeyAdditionInAnotherProcess) {
  const auto& [user, enrolment, command] = GetParam();
  Deployment deployment;
  ExampleHost adding = deployment.start("phone");
  ExampleHost removing = deployment.start("phone");
  adding.resultOf("enroll " + user + " " + enrolment);
  removing.resultOf("list");

  deployment.relyingParty.delay_replies(400ms);
  adding.send(command);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(removing.resultOf("unenroll " + user), true);
  const Json added = adding.answerTo(command);
  deployment.relyingParty.delay_replies(0ms);

  const std::string story = added.dump() + "\n" + deployment.log();
  EXPECT_EQ(removing.resultOf("list"), Json::array()) << story;
  EXPECT_EQ(removing.run("check " + user),
            Json({{"result", nullptr}, {"metadata", nullptr}, {"error", nullptr}}))
      << story;
  // Either credential's marker would route this sign-in to it.
  const Json signIn = removing.run("authenticate " + user + " preferred");
  const Json refusal = signIn.at("error").is_object() ? signIn.at("error") : Json::object();
  EXPECT_EQ(refusal.value("code", 0), 7) << signIn << story;
  EXPECT_THAT(refusal.value("message", ""), HasSubstr("User is not enrolled")) << story;
  removing.resultOf("enroll " + user + " required");
  EXPECT_TRUE(deployment.signIn(removing, user, "required").user_verified) << story;
}

INSTANTIATE_TEST_SUITE_P(TwoProcesses, AnUnenrolmentThatSucceeded,
                         testing::Values(Addition{"frank", "required", "enroll frank re-enroll"},
                                         Addition{"gina", "prevented",
                                                  "authenticate gina preferred"}),
                         [](const auto& info) { return info.param.user; });

}  // namespace
}  // namespace qmt::test
