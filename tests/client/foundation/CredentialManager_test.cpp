#include "client/foundation/CredentialManager.h"

#include <gmock/gmock.h>

#include <qmt/platform/UserDefaults.h>

#include "tests/support/device/TestDevice.h"

namespace qmt {
namespace {

// The mapping may name the store of a share that the markers have lost, so a sign-in must not hear
// that the user has no credential here.
TEST(CredentialManager, AMappingThatHoldsNoTextIsDamageToTheTwoPartyRecords) {
  for (const platform::DefaultsValue& held :
       {platform::DefaultsValue(std::string("\xff\xfe")), platform::DefaultsValue(true)}) {
    test::TestDevice device;
    ASSERT_EQ(platform::UserDefaults().write("qmt_identity_mapping_ann", held),
              platform::Status::kSuccess);
    const auto enrolment = CredentialManager::readMpcEnrolment("ann", {}, Trace());
    ASSERT_FALSE(enrolment);
    EXPECT_EQ(enrolment.error().code(), 104);
    EXPECT_THAT(enrolment.error().message(),
                testing::HasSubstr("The stored identity id is damaged: un-enroll the user"));
  }
}

}  // namespace
}  // namespace qmt
