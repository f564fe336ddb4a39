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

// The relying party chains a passkey, at its sign-in or when it is added, to the two-party
// credential that the device names. After another process enrolled the user again, that is the new
// one, whatever this process remembers of the old.
struct SignIn {
  std::string enrolment;  // keywords
  std::string signIn;
};

void PrintTo(const SignIn& each, std::ostream* out) {
  *out << "enrolled " << each.enrolment << ", signed in " << each.signIn;
}

class AfterAnEnrolmentInAnotherProcess : public testing::TestWithParam<SignIn> {};

TEST_P(AfterAnEnrolmentInAnotherProcess, AProcessSignsTheUserInWithTheCredentialAsked) {
  const auto& [enrolment, keyword] = GetParam();
  Deployment deployment;
  ExampleHost signingIn = deployment.start("phone");
  signingIn.resultOf("enroll olga " + enrolment);
  deployment.signIn(signingIn, "olga", enrolment);

  ExampleHost enrolling = deployment.start("phone");
  enrolling.resultOf("unenroll olga");
  enrolling.resultOf("enroll olga " + enrolment);
  EXPECT_EQ(enrolling.finish(), 0);

  const Json line = signingIn.run("authenticate olga " + keyword);
  ASSERT_TRUE(line.at("error").is_null()) << line << deployment.log();
  // Not the two-party credential alone, after the passkey failed.
  EXPECT_FALSE(line.at("metadata").contains("passkeyFallback")) << line;
  const auto verified = deployment.relyingParty.verify_assertion("olga", line.at("result"));
  EXPECT_TRUE(verified) << verified.error();
  // And the next sign-in goes as it went in the other process.
  EXPECT_NO_THROW(deployment.signIn(signingIn, "olga", keyword)) << deployment.log();
}

INSTANTIATE_TEST_SUITE_P(
    TwoProcesses, AfterAnEnrolmentInAnotherProcess,
    testing::Values(SignIn{"prevented", "prevented"}, SignIn{"required", "required"},
                    SignIn{"required", "preferred"}, SignIn{"prevented", "preferred"}),
    [](const auto& info) { return info.param.enrolment + "_then_" + info.param.signIn; });

}  // namespace
}  // namespace qmt::test
