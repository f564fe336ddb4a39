/*
 * Tests creation of the two-party credential and signing in with it, each against a relying party
 * and a two-party service that can be told to fail. The failure tests go through tables in which
 * every row arranges one fault, runs one call, clears the device faults and then checks what is
 * left. A failed creation may leave no record unless only the last request failed, and a failed
 * sign-in must not stop the next one. The last test checks that the biometric prompt comes before
 * any authentication request.
 */
#include "client/ceremonies/BiometricAuthHelper.h"
#include "tests/client/ceremonies/ServicesTest.h"

namespace qmt::test {
namespace {

using enum EnrollmentState;
using platform::OwnerCheck;
using testing::Each;
using testing::Field;
using testing::IsEmpty;
using testing::SizeIs;

using MpcServiceTest = ServicesTest;

TEST_F(MpcServiceTest, EachUserSignsInWithTheirOwnIdsAlsoAfterARestart) {
  for (const char* user : {"alice", "bob"}) {
    ASSERT_THAT(await(mpc->createMpcCredential(user)), Succeeds());
    // The config follows the user created last, so signing in as an earlier user has to bring that
    // user's own ids back.
    EXPECT_EQ(config->identityId(), relyingParty.account(user).identity_id);
  }
  // Alice comes again after Bob, which also covers the switch back to a user who has already
  // signed in.
  for (const char* user : {"alice", "bob", "alice"}) EXPECT_TRUE(signsIn(user)) << user;
  restart();
  for (const char* user : {"bob", "alice"}) EXPECT_TRUE(signsIn(user)) << user;
}

TEST_F(MpcServiceTest, LeavesADeferredFinishToTheHostUnlessForced) {
  config->setDeferRegistrationFinish(true);
  const Outcome deferred = await(mpc->createMpcCredential("alice"));
  ASSERT_THAT(deferred, Succeeds());
  EXPECT_THAT(relyingParty.requests(rp_path::kRegistrationFinish), IsEmpty());
  // The outcome has to contain all that the host needs to complete the registration itself. Alice
  // can sign in only after this step.
  ASSERT_TRUE(relyingParty.verify_registration("alice", *deferred.result));
  EXPECT_TRUE(signsIn("alice"));

  // Deferral is still switched on in the config, and the last argument overrides it for this one
  // call.
  ASSERT_THAT(await(mpc->createMpcCredential("bob", {}, true)), Succeeds());
  EXPECT_TRUE(signsIn("bob"));
}

TEST_F(MpcServiceTest, AFailedCreationRecordsNothingUnlessOnlyTheFinishFailed) {
  const auto loseWrite = [&](std::string key) {
    // The key is captured by copy, since the returned function runs after loseWrite has ended.
    return [this, key] { device.faults().fail({.call = Call::kDefaultsWrite, .subject = key}); };
  };
  const struct {
    std::string user;
    std::function<void()> arrange;
    testing::Matcher<Outcome> expected;
    EnrollmentState left = kNone;
  } cases[] = {
      {"", [] {}, FailsWith(1051, "User ID is missing")},
      {"start", [&] { relyingParty.fail_next(rp_path::kRegistrationStart); }, FailsAtTheServer()},
      {"options", [&] { dropFromNext(rp_path::kRegistrationStart, "ccr"); },
       FailsWith(1051, "Missing Public Key in response")},
      {"round", [&] { failNextRound(); }, FailsWith(1, "")},
      {"identity", loseWrite("qmt_identity_mapping_"), FailsWith(104, "the identity ID")},
      {"marker", loseWrite("credential_marker_mpc"), FailsWith(104, "the credential ID")},
      {"id", loseWrite("qmt_mpc_credential_"), FailsWith(104, "the credential ID")},
      {"finish", [&] { relyingParty.fail_next(rp_path::kRegistrationFinish); }, FailsAtTheServer(),
       kMpcOnly},
      {"orphan", [&] { identity.reset(); }, FailsWith(0, "internal client unavailable")},
  };
  for (const auto& [user, arrange, expected, left] : cases) {
    SCOPED_TRACE(user);
    arrange();
    EXPECT_THAT(await(mpc->createMpcCredential(user)), expected);
    device.faults().clear();
    EXPECT_EQ(stateOf(user), left);
  }
}

// The relying party would take the service's key for the user's, and the service could then sign
// in alone.
TEST_F(MpcServiceTest, ACredentialForTheServicesOwnKeyIsNeverRegistered) {
  // Holds for one answer only, so the second creation below gets a proper credential.
  twoParty.answer_next_with(TwoPartyService::Fault::kOwnKey);
  EXPECT_THAT(await(mpc->createMpcCredential("alice")),
              FailsWith(0, "Attested credential refused: a public key other than the device's"));
  // The refusal comes before the finish, so the relying party never hears of the foreign key.
  EXPECT_THAT(relyingParty.requests(rp_path::kRegistrationFinish), IsEmpty());
  EXPECT_EQ(stateOf("alice"), kNone);

  ASSERT_THAT(await(mpc->createMpcCredential("alice")), Succeeds());
  EXPECT_TRUE(signsIn("alice"));
}

TEST_F(MpcServiceTest, AFailedAuthenticationSaysWhyAndCostsNothing) {
  ASSERT_THAT(await(mpc->createMpcCredential("alice")), Succeeds());
  // A marker without a credential id. This user gets 104 for incomplete records, whereas one
  // without any marker gets 7 for not being enrolled.
  CredentialManager::storeCredential("marked", CredentialType::kMpc);
  const struct {
    std::string user;
    std::function<void()> arrange;
    testing::Matcher<Outcome> expected;
  } cases[] = {
      {"", [] {}, FailsWith(1051, "User ID is missing")},
      {"stranger", [] {}, FailsWith(7, "User is not enrolled")},
      {"marked", [] {}, FailsWith(104, "keeps only part of the user's credential")},
      {"alice", [&] { relyingParty.fail_next(rp_path::kAuthenticationStart); }, FailsAtTheServer()},
      {"alice", [&] { dropFromNext(rp_path::kAuthenticationStart, "rcr"); },
       FailsWith(1051, "Missing Public Key in authentication response")},
      {"alice", [&] { failNextRound(); }, FailsWith(1, "")},
      {"alice",
       [&] {
         // A marker that cannot be read must not pass for a missing one: Alice gets 104 here, not
         // the 7 of a stranger.
         device.faults().fail(
             {.call = Call::kDefaultsRead, .subject = "credential_alice_mpc", .times = 1});
       },
       FailsWith(104, "could not read whether the user is enrolled")},
      {"alice",
       [&] {
         device.faults().fail(
             {.call = Call::kDefaultsRead, .subject = "qmt_mpc_credential_alice", .times = 1});
       },
       FailsWith(104, "could not read the user's credential ID")},
  };
  for (const auto& [user, arrange, expected] : cases) {
    arrange();
    EXPECT_THAT(await(mpc->authenticateWithMpc(user)), expected);
    device.faults().clear();
    // Checked after every row, also after those for other users, so no failure may cost Alice her
    // credential.
    EXPECT_TRUE(signsIn("alice"));
  }
  // Left to the end, since Alice could not sign in after it.
  identity.reset();
  EXPECT_THAT(await(mpc->authenticateWithMpc("alice")), FailsWith(0, "client unavailable"));
}

TEST_F(MpcServiceTest, TheGateAsksForBiometricsEveryTimeAndBeforeAnyRequest) {
  config->setRequiresBiometrics(true);
  ASSERT_THAT(await(mpc->createMpcCredential("alice")), Succeeds());

  device.owner().setCheck(OwnerCheck::kPasscodeOnly);
  EXPECT_THAT(await(mpc->authenticateWithMpc("alice")), FailsWith(1011, ""));
  EXPECT_THAT(BiometricAuthHelper::biometricCapabilityDescription(),
              testing::StartsWith("Biometric authentication not available: "));
  device.owner().setCheck(OwnerCheck::kBiometrics);
  device.owner().answerNext({false});
  EXPECT_THAT(await(mpc->authenticateWithMpc("alice")), FailsWith(1013, ""));
  // The unavailable check and the declined prompt both ended before the relying party was asked
  // for anything.
  EXPECT_THAT(relyingParty.requests(rp_path::kAuthenticationStart), IsEmpty());

  EXPECT_TRUE(signsIn("alice"));
  EXPECT_TRUE(signsIn("alice"));
  // Works on a copy and keeps only the sign-in prompts, because creating the credential may have
  // asked with a reason of its own.
  auto gates = device.owner().prompts();
  std::erase_if(gates, [](const auto& prompt) {
    return prompt.reason != "Authenticate to access your account";
  });
  // One declined prompt and two successful sign-ins make 1 + 2 = 3. The passcode-only attempt adds
  // none, and the second sign-in may not reuse the first one's answer.
  EXPECT_THAT(gates, SizeIs(3));
  EXPECT_THAT(
      gates, Each(Field(&ScriptedOwner::Prompt::proof, ScriptedOwner::Prompt::Proof::kBiometrics)));
}

}  // namespace
}  // namespace qmt::test
