// The two-party credential that a passkey sign-in names for the relying party to chain.
#include <gmock/gmock.h>

#include "tests/support/example/Deployment.h"

namespace qmt::test {
namespace {

// The credential's marker holds its id, which the device keeps a second time on its own. Without
// that second copy the router still finds the user's two-party credential, so the passkey sign-in
// that it chooses chains the same one: the two-party assertion comes back, not the passkey's alone.
TEST(PasskeyChain, NamesTheTwoPartyCredentialThatTheRouterFound) {
  Deployment deployment;
  {
    ExampleHost enrolling = deployment.start("phone");
    enrolling.resultOf("enroll dan required");
    ASSERT_EQ(enrolling.finish(), 0);
  }
  ASSERT_EQ(
      deployment.editStorage("phone", "DELETE FROM defaults WHERE key = 'qmt_mpc_credential_dan'"),
      1);

  ExampleHost host = deployment.start("phone");
  for (const std::string keyword : {"required", "preferred", "prevented"}) {
    SCOPED_TRACE(keyword);
    const Json line = host.run("authenticate dan " + keyword);
    ASSERT_TRUE(line.at("error").is_null()) << line << deployment.log();
    EXPECT_NE(line.at("result").value("authenticationType", ""), "passkey") << line;
    const auto verified = deployment.relyingParty.verify_assertion("dan", line.at("result"));
    EXPECT_TRUE(verified) << verified.error();
  }
}

}  // namespace
}  // namespace qmt::test
