/*
 * Takes the passkey service through registration, sign-in and the chained two-party assertion,
 * with a scripted relying party and a device whose owner answers prompts as told. A test arranges
 * a fault for the next matching step, runs a ceremony to its end through await(), then checks the
 * outcome and what was stored or counted. Credentials are looked up through static calls and not
 * in the service objects, which is how they outlast restart() while the services are replaced.
 */
#include "tests/client/ceremonies/ServicesTest.h"

namespace qmt::test {
namespace {

using Proof = ScriptedOwner::Prompt::Proof;

class PasskeyServiceTest : public ServicesTest {
 protected:
  // Names the user's stored two-party credential for the chain, as the router would.
  Outcome signIn(PasskeyService& service, const std::string& user, const std::string& keyword) {
    return await(
        service.authenticateWithPasskey(user, keyword, RelyingParty::lookupMpcCredentialID(user)));
  }
};

TEST_F(PasskeyServiceTest, APasskeyAloneRegistersAndSignsIn) {
  // A refusal by the owner and a failure at the relying party's finish must both leave alice
  // without a recorded state, and she must still be able to register below.
  device.owner().answerNext({false});
  EXPECT_THAT(await(passkeys->createPasskeyCredential("alice", "required")), FailsWith(0, ""));
  relyingParty.fail_next(rp_path::kPasskeyRegistrationFinish);
  EXPECT_THAT(await(passkeys->createPasskeyCredential("alice", "required")), FailsAtTheServer());
  EXPECT_EQ(stateOf("alice"), EnrollmentState::kNone);

  const Outcome created = await(passkeys->addPasskeyToExistingIdentity("alice", "discouraged"));
  ASSERT_THAT(created, Succeeds());
  EXPECT_EQ(device.owner().prompts().back().proof, Proof::kConsent);
  EXPECT_EQ(created.result->at("credentialID"), RelyingParty::lookupPasskeyCredentialID("alice"));
  EXPECT_EQ(stateOf("alice"), EnrollmentState::kPasskeyOnly);

  // The new services start with empty memory, so this sign-in has to find the passkey in storage.
  // alice has no two-party credential to chain to, hence no metadata and the passkey's own result.
  restart();
  const Outcome signedIn = signIn(*passkeys, "alice", "discouraged");
  ASSERT_THAT(signedIn, Succeeds());
  EXPECT_EQ(device.owner().prompts().back().proof, Proof::kConsent);
  EXPECT_EQ(signedIn.metadata, std::nullopt);
  EXPECT_EQ(signedIn.result->at("authenticationType"), "passkey");
  EXPECT_EQ(signedIn.result->at("identity_id"), relyingParty.account("alice").identity_id);
  EXPECT_TRUE(signedIn.result->contains("token") && signedIn.result->contains("response"));
}

TEST_F(PasskeyServiceTest, AChainedSignInGivesTheUsersOwnTwoPartyAssertionAsVerified) {
  // Both users enroll before either signs in, so bob's credential is the newer one when alice
  // signs in. Using the latest credential in place of the named one would fail her verification.
  for (const char* user : {"alice", "bob"}) ASSERT_THAT(enroll(user, "required"), Succeeds());

  for (const char* user : {"alice", "bob"}) {
    const Outcome signedIn = signIn(*passkeys, user, "required");
    ASSERT_THAT(signedIn, Succeeds());
    EXPECT_TRUE(relyingParty.verify_assertion(user, *signedIn.result).value().user_verified);
    EXPECT_EQ(entriesOf(signedIn),
              (Entries{{"credential_type", "vantrel"}, {"passkey_credential_used", "true"}}));
  }
}

TEST_F(PasskeyServiceTest, EndsAfterThePasskeyWithoutATokenOrAClientProvider) {
  ASSERT_THAT(enroll("alice", "required"), Succeeds());
  const auto unchained = std::make_shared<PasskeyService>(provider, party);
  // Spoils the next reply only, so the order of the loop matters: passkeys gets the reply without
  // a token, then unchained gets a whole one but has no client provider.
  dropFromNext(rp_path::kPasskeyAuthenticationFinish, "token");

  for (const auto& service : {passkeys, unchained}) {
    const Outcome signedIn = signIn(*service, "alice", "required");
    EXPECT_EQ(signedIn.result.value().at("authenticationType"), "passkey");
  }
  // The single round is from the enrollment; neither sign-in added one.
  EXPECT_EQ(twoParty.rounds(), 1U);
}

// Options that name another relying party end the ceremony before the authenticator is asked.
TEST_F(PasskeyServiceTest, OptionsForAForeignRelyingPartyNeverReachTheAuthenticator) {
  const std::string foreign = "bank.example";
  relyingParty.edit_next(rp_path::kPasskeyRegistrationStart,
                         [&](Json& reply) { reply["ccr"]["publicKey"]["rp"]["id"] = foreign; });
  EXPECT_THAT(enroll("alice", "required"), FailsWith(0, "not to bank.example"));
  EXPECT_EQ(device.faults().count(Call::kPasskey), 0);
  EXPECT_EQ(stateOf("alice"), EnrollmentState::kNone);

  ASSERT_THAT(enroll("bob", "required"), Succeeds());
  // bob's enrollment did ask the authenticator, so the count has to start afresh before his
  // sign-in.
  device.faults().clear();
  relyingParty.edit_next(rp_path::kPasskeyAuthenticationStart,
                         [&](Json& reply) { reply["rcr"]["publicKey"]["rpId"] = foreign; });
  EXPECT_THAT(signIn(*passkeys, "bob", "required"), FailsWith(0, "not to bank.example"));
  EXPECT_EQ(device.faults().count(Call::kPasskey), 0);
}

TEST_F(PasskeyServiceTest, AFailedSignInSaysWhy) {
  ASSERT_THAT(enroll("alice", "required"), Succeeds());
  // Records that the user has a passkey but stores no ID for it. This gives 104, where a user with
  // no record at all gives 7.
  CredentialManager::storeCredential("marked", CredentialType::kPasskey);
  const auto spoilChain = [](Json& reply) { reply["rcr"] = {{"publicKey", "no object"}}; };
  // The device keeps its passkey, which the relying party does not ask for.
  const auto allowOther = [](Json& reply) {
    reply["rcr"]["publicKey"]["allowCredentials"] = {{{"type", "public-key"}, {"id", "AAAA"}}};
  };
  // The rows share one fixture and run in order. A scripted failure or edited reply is used up by
  // its own row's sign-in, but identity stays reset, so that row has to come last.
  const struct {
    std::string user;
    std::function<void()> arrange;
    testing::Matcher<Outcome> expected;
  } cases[] = {
      {"", [] {}, FailsWith(1051, "User ID is missing")},
      {"stranger", [] {}, FailsWith(7, "User does not have passkey credential")},
      {"marked", [] {}, FailsWith(104, "Passkey credential ID not found: un-enroll")},
      {"alice", [&] { relyingParty.fail_next(rp_path::kPasskeyAuthenticationStart); },
       FailsAtTheServer()},
      {"alice", [&] { device.owner().answerNext({false}); }, FailsWith(0, "")},
      {"alice", [&] { relyingParty.fail_next(rp_path::kPasskeyAuthenticationFinish); },
       FailsAtTheServer()},
      {"alice", [&] { relyingParty.edit_next(rp_path::kPasskeyAuthenticationFinish, spoilChain); },
       FailsWith(1051, "No publicKey found in RCR for MPC authentication")},
      {"alice", [&] { relyingParty.edit_next(rp_path::kPasskeyAuthenticationStart, allowOther); },
       FailsWith(0, "\nThis device has no matching passkey.")},
      {"alice", [&] { failNextRound(); }, FailsWith(1, "")},
      {"alice", [&] { identity.reset(); }, FailsWith(0, "Failed to get FIDO2Client")},
  };
  for (const auto& [user, arrange, expected] : cases) {
    arrange();
    EXPECT_THAT(signIn(*passkeys, user, "required"), expected);
  }
}

// Only the device's storage says that a passkey is damaged for good; the platform's own errors keep
// their description, whatever their code.
TEST_F(PasskeyServiceTest, AFailedCeremonyIsAStorageFailureOnlyWhenTheStorageSaysSo) {
  using platform::Error;
  using platform::Status;
  const std::string passkeyDomain(platform::kPasskeyErrorDomain);
  // The second and third rows carry the same kDamaged status and differ in the error's domain: in
  // the passkey domain it keeps its description under code 0, from the storage it becomes 104.
  const struct {
    Error error;
    testing::Matcher<Outcome> expected;
  } cases[] = {
      {{passkeyDomain, platform::kPasskeyCancelled, "Cancelled."}, FailsWith(0, "\nCancelled.")},
      {{passkeyDomain, format_as(Status::kDamaged), "Odd."}, FailsWith(0, "\nOdd.")},
      {Error::fromStatus(Status::kDamaged),
       FailsWith(104, "\nThe passkey stored on this device is damaged: un-enroll the user")},
      {Error::fromStatus(Status::kBusy),
       FailsWith(104, "\nThe device's passkeys could not be read or written: OSStatus=-26276")},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_THAT(Outcome(PasskeyService::failureOf(error, Trace())), expected);
  }
}

}  // namespace
}  // namespace qmt::test
