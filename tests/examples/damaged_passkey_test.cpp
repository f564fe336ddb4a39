#include <gmock/gmock.h>

#include "tests/support/example/Deployment.h"

namespace qmt::test {
namespace {

using testing::Contains;
using testing::HasSubstr;

// A passkey's records changed as a person with the device's file might change them. The sign-in
// with the passkey says which record is damaged and that the user leaves and enrols again; the
// check and the list still show the user, whose two-party credential works; and the way out works.
// Each user's passkey is the only one on the user's own device.
TEST(DamagedPasskey, SignInNamesTheRecordAndAWayOutThatWorks) {
  const struct {
    std::string user;
    std::string damage;  // in SQL
    std::string named;
  } cases[] = {
      {"ann",
       "UPDATE keychain SET data = zeroblob(length(data)) WHERE access_group = "
       "'qmt.platform.passkeys'",
       "The passkey stored on this device is damaged"},
      {"bob", "DELETE FROM keychain WHERE access_group = 'qmt.platform.passkeys'",
       "This device no longer holds the user's passkey"},
      {"cid", "UPDATE defaults SET value = X'FF00FE' WHERE key = 'qmt_passkey_credential_cid'",
       "The stored passkey id is damaged"},
      {"dee", "UPDATE defaults SET value = '{\"id\":[1]}' WHERE key = 'qmt_passkey_credential_dee'",
       "The stored passkey id is damaged"},
      {"eve", "UPDATE defaults SET value = 1 WHERE key = 'qmt_passkey_credential_eve'",
       "The stored passkey id is damaged"},
      {"fay", "DELETE FROM defaults WHERE key = 'qmt_passkey_credential_fay'",
       "Passkey credential ID not found"},
  };
  Deployment deployment;
  for (const auto& [user, damage, named] : cases) {
    SCOPED_TRACE(damage);
    ExampleHost enrolling = deployment.start(user);
    enrolling.resultOf("enroll " + user + " required");
    ASSERT_EQ(enrolling.finish(), 0);
    ASSERT_EQ(deployment.editStorage(user, damage), 1);

    ExampleHost host = deployment.start(user);
    const Json signIn = host.run("authenticate " + user + " required");
    EXPECT_EQ(signIn.at("error").value("code", 0), 104) << signIn.dump();
    EXPECT_THAT(signIn.at("error").value("message", ""),
                HasSubstr(named + ": un-enroll the user on this device and enroll again"));
    EXPECT_TRUE(host.resultOf("check " + user).contains("rawId"));
    EXPECT_THAT(host.resultOf("list"), Contains(user));
    EXPECT_NO_THROW(deployment.signIn(host, user)) << deployment.log();

    host.resultOf("unenroll " + user);
    host.resultOf("enroll " + user + " required");
    ASSERT_NO_THROW(deployment.signIn(host, user, "required")) << deployment.log();
  }
}

}  // namespace
}  // namespace qmt::test
