#include <functional>

#include <gmock/gmock.h>

#include "tests/support/example/Deployment.h"

namespace qmt::test {
namespace {

using Attestation = TwoPartyService::Attestation;

// A credential that the relying party would refuse as CBOR that is not valid: the device must keep
// nothing of it and send it nowhere, or the user would be listed, fail every sign-in and be told
// at the next enrolment that they are enrolled already.
TEST(RefusedCredential, LeavesNothingAndTheUserEnrolsOnceTheServiceIsHonest) {
  const std::function<void(Attestation&)> damages[] = {
      // "fmt" twice
      [](Attestation& a) {
        a.members_before_auth_data.push_back(a.members_before_auth_data.front());
      },
      // no "attStmt"
      [](Attestation& a) { a.members_before_auth_data.pop_back(); },
      [](Attestation& a) { a.more_key_parameters = {{0x0A, 0x01}, {0x0A, 0x02}}; },
  };
  Deployment deployment;
  ExampleHost host = deployment.start("phone");
  for (const auto& damage : damages) {
    deployment.twoParty.tamper_with_next_attestation(damage);
    const Json line = host.run("enroll alice");
    EXPECT_TRUE(line.at("result").is_null()) << line;
    EXPECT_THAT(line.at("error").dump(),
                testing::HasSubstr("webauthn_create: Attested credential refused: "));
    EXPECT_EQ(host.resultOf("list"), Json::array());
    EXPECT_TRUE(host.resultOf("check alice").is_null());
  }
  EXPECT_TRUE(deployment.relyingParty.requests(rp_path::kRegistrationFinish).empty());
  EXPECT_TRUE(deployment.relyingParty.account("alice").credentials.empty());

  host.resultOf("enroll alice");
  EXPECT_EQ(host.resultOf("list"), Json::array({"alice"}));
  EXPECT_EQ(deployment.signIn(host, "alice").counter, 0);
}

}  // namespace
}  // namespace qmt::test
