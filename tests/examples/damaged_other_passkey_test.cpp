// Several passkeys on one device, one of them damaged, and a sign-in with another.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "base/base64.h"
#include "base/bytes.h"
#include "tests/support/example/Deployment.h"

namespace qmt::test {
namespace {

using testing::HasSubstr;

// The user's passkey of that number, counted from the oldest that the relying party registered.
struct PasskeyOf {
  std::string user;
  std::size_t number = 0;
};

Bytes idOf(RelyingPartyService& relyingParty, const PasskeyOf& passkey) {
  std::vector<Bytes> ids;
  for (const RegisteredCredential& credential : relyingParty.account(passkey.user).credentials) {
    if (credential.kind == CredentialKind::Passkey) ids.push_back(credential.attested.id);
  }
  return ids.at(passkey.number);
}

struct Row {
  std::string name;
  std::string story;
  std::vector<std::string> commands;  // before the damage, on the one device
  PasskeyOf damaged;
  std::optional<PasskeyOf> gone;
  std::optional<std::vector<PasskeyOf>> asked;  // by the relying party; nothing: none by its id
  std::string signingIn;
  std::string refusal;  // of the sign-in; empty: it signs in
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.story; }

std::string removal(const std::string& statement, const Bytes& credentialId) {
  return statement + " WHERE access_group = 'qmt.platform.passkeys' AND account = '" +
         to_hex(credentialId) + "'";
}

class DamagedOtherPasskey : public testing::TestWithParam<Row> {};

// A damaged passkey that is not the user's own stands aside for the user's, as a platform offers
// only the passkeys that it can use. Where the relying party asks for nothing else, the sign-in
// fails without the way out, which would mend nothing; only where the user's own is damaged or gone
// does it name un-enrolment, and then that works. The damaged passkey's own user is told the way
// out.
TEST_P(DamagedOtherPasskey, StandsAsideForTheUsersOwnAndIsNotBlamedOnIt) {
  const Row& row = GetParam();
  Deployment deployment;
  {
    ExampleHost enrolling = deployment.start("phone");
    for (const std::string& command : row.commands) enrolling.resultOf(command);
    ASSERT_EQ(enrolling.finish(), 0);
  }
  RelyingPartyService& relyingParty = deployment.relyingParty;
  ASSERT_EQ(
      deployment.editStorage("phone", removal("UPDATE keychain SET data = zeroblob(length(data))",
                                              idOf(relyingParty, row.damaged))),
      1);
  if (row.gone) {
    ASSERT_EQ(deployment.editStorage(
                  "phone", removal("DELETE FROM keychain", idOf(relyingParty, *row.gone))),
              1);
  }

  // The library refuses options without descriptors, but the platform takes any passkey where
  // none has an id.
  Json asked = Json::array({{{"type", "public-key"}}});
  if (row.asked) {
    asked = Json::array();
    for (const PasskeyOf& passkey : *row.asked) {
      asked.push_back(
          {{"type", "public-key"}, {"id", base64::encode_url(idOf(relyingParty, passkey))}});
    }
  }
  relyingParty.edit_next(rp_path::kPasskeyAuthenticationStart, [asked](Json& reply) {
    reply["rcr"]["publicKey"]["allowCredentials"] = asked;
  });

  ExampleHost host = deployment.start("phone");
  const std::string& user = row.signingIn;
  if (!row.refusal.empty()) {
    const Json signIn = host.run("authenticate " + user + " required");
    EXPECT_EQ(signIn.at("error").value("code", 0), 104) << signIn;
    const std::string message = signIn.at("error").value("message", "");
    EXPECT_THAT(message, HasSubstr(row.refusal)) << signIn;
    const bool namesTheWayOut = row.refusal.find("un-enroll") != std::string::npos;
    EXPECT_EQ(message.find("un-enroll") != std::string::npos, namesTheWayOut) << signIn;
    if (namesTheWayOut) {
      host.resultOf("unenroll " + user);
      host.resultOf("enroll " + user + " required");
    }
  }
  EXPECT_TRUE(deployment.signIn(host, user, "required").user_verified) << deployment.log();

  if (row.damaged.user != user) {
    const Json theirs = host.run("authenticate " + row.damaged.user + " required");
    EXPECT_THAT(theirs.at("error").value("message", ""),
                HasSubstr("The passkey stored on this device is damaged: un-enroll the user"))
        << theirs;
  }
}

const std::vector<std::string> kTwoUsers{"enroll ann required", "enroll bob required"};
const std::vector<std::string> kEnrolledAgain{"enroll cat required", "unenroll cat",
                                              "enroll cat required"};

INSTANTIATE_TEST_SUITE_P(
    OnOneDevice, DamagedOtherPasskey,
    testing::Values(
        Row{.name = "OthersNewestWhereNoneIsNamed",
            .story = "another user's, the newest, where the relying party names none by its id",
            .commands = {"enroll bob required", "enroll ann required"},
            .damaged = {"ann"},
            .signingIn = "bob"},
        Row{.name = "OthersNamedFirst",
            .story = "another user's, named first",
            .commands = kTwoUsers,
            .damaged = {"ann"},
            .asked = {{{"ann"}, {"bob"}}},
            .signingIn = "bob"},
        Row{.name = "StaleOneNamedFirst",
            .story = "the user's own from before enrolling again, named first",
            .commands = kEnrolledAgain,
            .damaged = {"cat", 0},
            .asked = {{{"cat", 0}, {"cat", 1}}},
            .signingIn = "cat"},
        Row{.name = "OthersNamedAlone",
            .story = "another user's, named alone",
            .commands = kTwoUsers,
            .damaged = {"ann"},
            .asked = {{{"ann"}}},
            .signingIn = "bob",
            .refusal = "The device's passkeys could not be read or written: OSStatus=-26275"},
        Row{.name = "StaleOneNamedBeforeTheUsersOwnThatIsGone",
            .story = "the user's own from before enrolling again, named before the current one, "
                     "which is gone",
            .commands = kEnrolledAgain,
            .damaged = {"cat", 0},
            .gone = PasskeyOf{"cat", 1},
            .asked = {{{"cat", 0}, {"cat", 1}}},
            .signingIn = "cat",
            .refusal =
                "This device no longer holds the user's passkey intact: un-enroll the user"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qmt::test
