/*
 * Drives enrolments and later additions of either credential against scripted services, then
 * checks the outcome, the state recorded on the device and whether the user can sign in. The
 * userVerification keyword steers the path: "required" insists on a passkey where the device
 * supports one, "preferred" may go on without it, and "prevented" and "discouraged" leave it out.
 * When both credentials are made, the passkey comes first and its finish feeds the two-party
 * registration. The records on the device are kept per user, so most cases take a fresh user name,
 * while the relying party's accounts outlast an un-enrolment.
 */
#include <qmt/platform/UserDefaults.h>

#include "base/base64.h"
#include "client/foundation/EnrollmentMapper.h"
#include "client/foundation/SecureEnclave.h"
#include "tests/client/ceremonies/ServicesTest.h"

namespace qmt::test {
namespace {

using enum EnrollmentState;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

class EnrollmentServiceTest : public ServicesTest {
 protected:
  // As the platform writes it.
  std::string passkeyIdOf(const std::string& user) {
    // The newest passkey counts, since an account has more than one after a second addition.
    return base64::encode(relyingParty.account(user).newest(CredentialKind::Passkey)->attested.id);
  }
  // Clears this device's records only. The relying party keeps the account, so the next enrolment
  // meets a server that knows more than the device does.
  static void unenroll(const std::string& user) { CredentialManager::removeAllCredentials(user); }
};

// Adds the four entries that a fallback and a skipped addition have in common, so a caller gives
// only what is particular to its case.
Entries fallbackWith(Entries entries) {
  entries.insert({{"passkeyUsed", "false"},
                  {"mpcUsed", "true"},
                  {"passkeyFallback", "true"},
                  {"authenticationMethod", "qmt_only"}});
  return entries;
}

TEST_F(EnrollmentServiceTest, PairsAPasskeyWithTheTwoPartyCredential) {
  // A token that is easy to search for: it has to reach the two-party service and must stay out of
  // the log.
  relyingParty.edit_next(rp_path::kPasskeyRegistrationFinish,
                         [](Json& reply) { reply["token"] = "secret-token"; });
  const Outcome enrolled = enroll("alice", "required");

  ASSERT_THAT(enrolled, Succeeds());
  EXPECT_EQ(entriesOf(enrolled), (Entries{{"passkeyUsed", "true"},
                                          {"mpcUsed", "true"},
                                          {"passkey_credential_used", "true"},
                                          {"credential_type", "vantrel"},
                                          {"passkeyCredentialId", passkeyIdOf("alice")},
                                          {"authenticationMethod", "van_trel"}}));
  // Although two credentials were made, the result carries the id of the two-party one.
  EXPECT_EQ(enrolled.result->at("rawId"), RelyingParty::lookupMpcCredentialID("alice"));
  EXPECT_EQ(stateOf("alice"), kBoth);
  EXPECT_THAT(json::dump(twoParty.last_request()), HasSubstr("secret-token"));
  EXPECT_FALSE(log.contains("secret-token"));
  // The reply to the passkey finish already brought the options for the two-party credential, so
  // no registration start is requested.
  EXPECT_THAT(relyingParty.requests(rp_path::kRegistrationStart), IsEmpty());
  EXPECT_TRUE(signsIn("alice"));

  // Without those options the service has to fetch them itself, which is the single registration
  // start counted below.
  dropFromNext(rp_path::kPasskeyRegistrationFinish, "ccr");
  ASSERT_THAT(enroll("bob", "required"), Succeeds());
  EXPECT_THAT(relyingParty.requests(rp_path::kRegistrationStart), SizeIs(1));
  EXPECT_THAT(json::dump(twoParty.last_request()), HasSubstr("_wpt"));
  EXPECT_TRUE(signsIn("bob"));
}

// The stored passkey id keeps the form in which each writer stored it before: the registration
// finish's, normalized, for an enrolment, and the platform's own for an addition.
TEST_F(EnrollmentServiceTest, StoresThePasskeyIdInTheFormThatItAlwaysHad) {
  // Reads the stored text directly, so the comparison sees the exact form that was written.
  const auto storedId = [](const std::string& user) {
    return platform::UserDefaults().text("qmt_passkey_credential_" + user);
  };
  ASSERT_THAT(enroll("alice", "required"), Succeeds());
  EXPECT_EQ(storedId("alice"), RelyingParty::normalizeCredentialId(passkeyIdOf("alice")));

  // Bob first enrols without a passkey, which leaves the addition as the only writer of his
  // passkey id.
  ASSERT_THAT(enroll("bob", "prevented"), Succeeds());
  ASSERT_THAT(await(enrollment->addPasskeyToMpcUser("bob", "required")), Succeeds());
  EXPECT_EQ(storedId("bob"), passkeyIdOf("bob"));
  ASSERT_THAT(await(passkeys->createPasskeyCredential("carol", "required")), Succeeds());
  EXPECT_EQ(storedId("carol"), passkeyIdOf("carol"));
  // Else the test could not tell the two forms apart.
  EXPECT_NE(passkeyIdOf("carol"), RelyingParty::normalizeCredentialId(passkeyIdOf("carol")));
  // Alice and Bob have ids stored in different forms, and both must sign in. Carol has only a
  // passkey and is left out.
  for (const std::string user : {"alice", "bob"}) EXPECT_TRUE(signsIn(user)) << user;
}

// The cases follow the order of an enrolment: passkey start, owner's prompt, passkey finish,
// two-party round. Until the prompt is answered no passkey is registered, so "preferred" can
// continue without one. From the finish on it fails just as "required" does.
TEST_F(EnrollmentServiceTest, FallsBackOnlyWhenPreferredAndBeforeThePasskeyIsRegistered) {
  // Switched on before the first case, so that each run can show that it leaves the setting as it
  // was.
  config->setRequiresBiometrics(true);
  const auto enclave = SecureEnclave::sharedInstance();
  const struct {
    std::string step;
    std::function<void()> arrange;
    testing::Matcher<Outcome> failure;
    bool fallsBack;
  } cases[] = {
      {"start", [&] { relyingParty.fail_next(rp_path::kPasskeyRegistrationStart); },
       FailsAtTheServer(), true},
      {"prompt", [&] { device.owner().answerNext({false}); }, FailsWith(0, ""), true},
      {"finish", [&] { relyingParty.fail_next(rp_path::kPasskeyRegistrationFinish); },
       FailsAtTheServer(), false},
      {"round", [&] { failNextRound(); }, FailsWith(1, ""), false},
  };
  for (const auto& [step, arrange, failure, fallsBack] : cases) {
    std::string reason;
    // The order matters. The "required" run fails and leaves its message in reason, and the
    // "preferred" run must then report that same text as its passkeyFailureReason. For the step
    // "prompt", the error of "prompt-required" is what "prompt-preferred" has to name.
    for (const std::string keyword : {"required", "preferred"}) {
      const std::string user = step + "-" + keyword;
      SCOPED_TRACE(user);
      // Arranged again for each keyword, because a fault covers only the next request, prompt or
      // round.
      arrange();
      const Outcome enrolled = enroll(user, keyword);

      if (fallsBack && keyword == "preferred") {
        EXPECT_THAT(enrolled, Succeeds());
        EXPECT_EQ(entriesOf(enrolled), fallbackWith({{"passkeyFailureReason", reason},
                                                     {"originalUserVerification", keyword}}));
        EXPECT_EQ(stateOf(user), kMpcOnly);
      } else {
        ASSERT_THAT(enrolled, failure);
        EXPECT_EQ(stateOf(user), kNone);
        reason = enrolled.error->message();
      }
      EXPECT_TRUE(enclave->requiresBiometrics());
      // Even after a counted prompt the enclave may not skip the next one, whether the enrolment
      // succeeded, fell back or failed.
      enclave->incrementBiometricPromptCount();
      EXPECT_FALSE(enclave->shouldSkipBiometricPrompt());
    }
  }

  // A finish that names an identity id that is no UUID costs the user nothing.
  for (const std::string keyword : {"required", "preferred"}) {
    const std::string user = "identity-" + keyword;
    SCOPED_TRACE(user);
    relyingParty.edit_next(rp_path::kPasskeyRegistrationFinish,
                           [](Json& reply) { reply["identity_id"] = "no-uuid"; });
    EXPECT_THAT(enroll(user, keyword), Succeeds());
    EXPECT_EQ(stateOf(user), kBoth);
    // The mapping holds the id of the relying party's account, so the malformed one from the
    // finish was passed over.
    EXPECT_EQ(RelyingParty::lookupIdentityMapping(user), relyingParty.account(user).identity_id);
    EXPECT_TRUE(signsIn(user));
  }
}

TEST_F(EnrollmentServiceTest, AFallbackThatFailsIsNotMarked) {
  // Two failures in a row: the declined prompt starts the fallback, and the fallback then fails at
  // its own registration start.
  device.owner().answerNext({false});
  relyingParty.fail_next(rp_path::kRegistrationStart);
  const Outcome enrolled = enroll("alice", "preferred");
  EXPECT_THAT(enrolled, FailsAtTheServer());
  // The fallback entries belong to a success only, so a failed outcome carries no metadata at all.
  EXPECT_EQ(enrolled.metadata, std::nullopt);
}

TEST_F(EnrollmentServiceTest, EnrollingAgainAddsThePasskeyAndNeverReplacesTheCredential) {
  // Here the failed bootstrap does no harm, as Alice has nothing on this device yet. The same
  // failure further down stops her, because by then she holds a credential.
  relyingParty.fail_next(rp_path::kBootstrap);
  ASSERT_THAT(enroll("alice", "prevented"), Succeeds());
  ASSERT_THAT(enroll("bob", "discouraged"), Succeeds());
  // Neither "prevented" nor "discouraged" may ask the owner for anything.
  EXPECT_EQ(device.owner().promptCount(), 0);
  const auto credentialId = RelyingParty::lookupMpcCredentialID("alice");

  EXPECT_THAT(enroll("alice", "prevented"), FailsWith(0, "already enrolled with MPC credential"));
  relyingParty.fail_next(rp_path::kBootstrap);
  EXPECT_THAT(enroll("alice", "required"), FailsWith(0, "Cannot verify server state"));

  const Outcome added = enroll("alice", "required");
  ASSERT_THAT(added, Succeeds());
  // An addition ends with an assertion that the relying party can check, not with a registration.
  // It reports no user verification, although the keyword was "required".
  EXPECT_FALSE(relyingParty.verify_assertion("alice", *added.result).value().user_verified);
  // Four entries, where pairing at the first enrolment gives six: passkey_credential_used and
  // credential_type are absent here.
  EXPECT_EQ(entriesOf(added), (Entries{{"passkeyUsed", "true"},
                                       {"mpcUsed", "true"},
                                       {"passkeyCredentialId", passkeyIdOf("alice")},
                                       {"authenticationMethod", "van_trel"}}));

  EXPECT_THAT(enroll("alice", "required"), FailsWith(0, "already enrolled with both"));
  // The id is the one read before the addition, which shows that the two-party credential was kept
  // and not made again.
  EXPECT_EQ(RelyingParty::lookupMpcCredentialID("alice"), credentialId);
  EXPECT_TRUE(signsIn("alice"));
  EXPECT_TRUE(signsIn("bob"));
}

// A refused user takes on the relying party's identity only where no credential of theirs lives
// under another one.
TEST_F(EnrollmentServiceTest, ARefusalAdoptsTheServersIdentityOnlyForAUserWithoutOneHere) {
  // Alice gets a passkey record and no identity, the state in which the refusal may take over the
  // one that the server names.
  CredentialManager::storeCredential("alice", CredentialType::kPasskey);
  const auto refuseNaming = [&](const std::string& identityId) {
    relyingParty.reply_next(
        rp_path::kBootstrap,
        {.body = json::dump({{"identity_id", identityId}, {"hasVNTCred", true}})});
    EXPECT_THAT(enroll("alice", "prevented"), FailsWith(0, "un-enroll the user on this device"));
  };
  const std::string identityId = Uuid::random().text();
  refuseNaming(identityId);
  EXPECT_EQ(RelyingParty::lookupIdentityMapping("alice"), identityId);
  EXPECT_EQ(EnrollmentMapper::getIdentityId("alice"), identityId);
  EXPECT_EQ(party->identityIDForUser("bob"), std::nullopt);

  // Since the first refusal Alice has an identity here, so a second, different one is turned down
  // and the first stays in both places.
  refuseNaming(Uuid::random().text());
  EXPECT_EQ(RelyingParty::lookupIdentityMapping("alice"), identityId);
  EXPECT_EQ(EnrollmentMapper::getIdentityId("alice"), identityId);
}

// What a faulty relying party says in its bootstrap reply changes no one's identity or record.
TEST_F(EnrollmentServiceTest, ABootstrapIdentityThatWouldStrandAShareIsNeverTaken) {
  ASSERT_THAT(enroll("alice", "prevented"), Succeeds());
  ASSERT_THAT(enroll("bob", "prevented"), Succeeds());
  const auto alices = RelyingParty::lookupIdentityMapping("alice");
  const auto bobs = RelyingParty::lookupIdentityMapping("bob");
  const auto records = [] {
    // The records are compared as whole dictionaries, so a change to any entry shows and not only
    // one to the identity.
    return std::pair(EnrollmentMapper::getEnrollment("alice").value().toDictionary(),
                     EnrollmentMapper::getEnrollment("bob").value().toDictionary());
  };
  const auto before = records();
  const auto claim = [&](const std::string& identityId) {
    // The id is captured by copy because the edit runs during the later enrolment. By then a
    // temporary, such as the random id passed at the end of this test, is gone.
    relyingParty.edit_next(rp_path::kBootstrap, [identityId](Json& reply) {
      reply.erase("message");
      reply["identity_id"] = identityId;
      reply["hasQMTCred"] = true;
    });
  };
  const struct {
    std::string user, identityId, refusal;
  } cases[] = {
      {"carol", "carol\u001b[31m", "is no UUID: 'carol\\u{1b}[31m'"},
      {"carol", *alices, "which another user of this device holds"},
      {"bob", *alices, "already enrolled with MPC credential"},
      {"bob", Uuid::random().text(), "already enrolled with MPC credential"},
  };
  for (const auto& [user, identityId, refusal] : cases) {
    SCOPED_TRACE(identityId);
    claim(identityId);
    EXPECT_THAT(enroll(user, "prevented"), FailsWith(0, refusal));
    EXPECT_EQ(RelyingParty::lookupIdentityMapping("alice"), alices);
    EXPECT_EQ(RelyingParty::lookupIdentityMapping("bob"), bobs);
    // Carol had nothing to lose, yet a refused claim must not leave her with an identity either.
    EXPECT_EQ(RelyingParty::lookupIdentityMapping("carol"), std::nullopt);
    EXPECT_EQ(records(), before);
    EXPECT_EQ(stateOf("carol"), kNone);
  }
  // Where the decision goes on, the passkey joins the credential where it lives.
  claim(Uuid::random().text());
  ASSERT_THAT(enroll("bob", "required"), Succeeds());
  EXPECT_EQ(RelyingParty::lookupIdentityMapping("bob"), bobs);
  EXPECT_TRUE(signsIn("alice"));
  EXPECT_TRUE(signsIn("bob"));
}

TEST_F(EnrollmentServiceTest, ARecentUnenrollmentExplainsOneMismatch) {
  // Set before the relying party knows Alice. The first enrolment meets no mismatch, so the flag
  // is not used up and is still there afterwards.
  ASSERT_TRUE(EnrollmentService::setRecentlyUnenrolled("alice"));
  ASSERT_THAT(enroll("alice", "required"), Succeeds());
  EXPECT_TRUE(platform::UserDefaults().flag("qmt_recently_unenrolled_alice"));

  // The first round spends the flag and logs no mismatch, and the second finds it gone and logs
  // one. The log is not cleared in between, so the explained round has to come first.
  for (const bool explained : {true, false}) {
    unenroll("alice");
    ASSERT_THAT(enroll("alice", "required"), Succeeds());
    EXPECT_NE(log.contains("ENROLLMENT_STATE_MISMATCH: local=NONE but server=BOTH"), explained);
    EXPECT_TRUE(signsIn("alice"));
  }
}

TEST_F(EnrollmentServiceTest, SkipsAPasskeyThatIsDeclinedOrUnsupported) {
  const auto expectSkipped = [](const Outcome& outcome, const std::string& why, Entries extra) {
    // A skipped addition still counts as a result, and its values are the texts "true" and
    // "false", not booleans.
    EXPECT_EQ(outcome.result, Json({{"success", "true"},
                                    {"message", "Passkey addition skipped - " + why},
                                    {"passkeyAdded", "false"}}));
    EXPECT_EQ(entriesOf(outcome), fallbackWith(std::move(extra)));
  };
  // Alice is not enrolled at this point, so the skip is decided before the check that an addition
  // needs a two-party credential.
  expectSkipped(await(enrollment->addPasskeyToMpcUser("alice", "discouraged")),
                "userVerification is prevented/discouraged", {});
  expectSkipped(await(enrollmentWith(nullptr)->addPasskeyToMpcUser("alice", "required")),
                "device not supported",
                {{"passkeyNotSupportedReason", "Passkeys are not enabled in this configuration"}});

  // Version 15.7 lies just below the 16.0 that the message asks for.
  restart({.systemVersion = {15, 7}});
  expectSkipped(
      await(enrollment->addPasskeyToMpcUser("alice", "required")), "device not supported",
      {{"passkeyNotSupportedReason", "Passkeys require iOS 16.0 or later. Current version: 15.7"}});
  // On such a device even "required" succeeds without a passkey, and only the two-party credential
  // is recorded.
  ASSERT_THAT(enroll("alice", "required"), Succeeds());
  EXPECT_EQ(stateOf("alice"), kMpcOnly);
}

TEST_F(EnrollmentServiceTest, AnAdditionNeedsTheOtherCredentialAndAnIdentity) {
  // One user has both markers and no identity, another an identity and no marker, and the empty
  // name has neither. Each must be refused in both directions.
  CredentialManager::storeCredential("marked", CredentialType::kMpc);
  CredentialManager::storeCredential("marked", CredentialType::kPasskey);
  RelyingParty::storeIdentityMapping("mapped", Uuid::random().text());
  for (const char* user : {"", "marked", "mapped"}) {
    EXPECT_THAT(await(enrollment->addPasskeyToMpcUser(user, "required")),
                FailsWith(0, "User must have MPC credential before adding passkey"));
    EXPECT_THAT(await(enrollment->addMpcToPasskeyUser(user)),
                FailsWith(0, "User must have passkey credential before adding MPC"));
  }
  // The refusals come from local records alone, before any request goes out.
  EXPECT_THAT(relyingParty.requests(), IsEmpty());

  ASSERT_THAT(await(passkeys->createPasskeyCredential("alice", "required")), Succeeds());
  ASSERT_THAT(await(enrollment->addMpcToPasskeyUser("alice")), Succeeds());
  EXPECT_EQ(stateOf("alice"), kBoth);
  EXPECT_TRUE(signsIn("alice"));
}

TEST_F(EnrollmentServiceTest, APasskeyAdditionThatEndsEarlyLeavesTheTwoPartyCredential) {
  ASSERT_THAT(enroll("alice", "required"), Succeeds());
  // Calls the addition directly, because enrolling a user who has both credentials would be
  // refused before it gets that far.
  const auto add = [&] { return await(enrollment->addPasskeyToMpcUser("alice", "required")); };

  // The passkey that she had stays hers.
  const auto passkeyId = RelyingParty::lookupPasskeyCredentialID("alice");
  device.owner().answerNext({false});
  EXPECT_THAT(add(), FailsWith(0, ""));
  EXPECT_EQ(stateOf("alice"), kBoth);
  EXPECT_EQ(RelyingParty::lookupPasskeyCredentialID("alice"), passkeyId);

  // Without the options for an assertion the addition ends at the registered passkey. The result
  // then carries the new passkey's id and no metadata.
  dropFromNext(rp_path::kPasskeyRegistrationFinish, "rcr");
  const Outcome unchained = add();
  EXPECT_EQ(unchained.result.value().at("rawId"), passkeyIdOf("alice"));
  EXPECT_EQ(unchained.metadata, std::nullopt);
  EXPECT_EQ(stateOf("alice"), kBoth);

  // A mapping that no share can live under is damage, and stops the addition before it begins.
  const auto mapped = RelyingParty::lookupIdentityMapping("alice");
  RelyingParty::storeIdentityMapping("alice", "no-uuid");
  EXPECT_THAT(add(), FailsWith(104, "The stored identity id is damaged"));
  EXPECT_EQ(stateOf("alice"), kBoth);
  // Signing in works again once the mapping is back, so the refused addition did not touch the
  // share stored under it.
  RelyingParty::storeIdentityMapping("alice", mapped);
  EXPECT_TRUE(signsIn("alice"));
}

// A passkey registered alone, as a crash of an enrolment in an earlier version left one: whatever
// the relying party holds, enrolling names the way out, and the way out works.
TEST_F(EnrollmentServiceTest, APasskeyWithoutATwoPartyCredentialHereNamesTheWayOut) {
  constexpr std::string_view kWayOut =
      "without an MPC credential: un-enroll the user on this device";
  ASSERT_THAT(await(passkeys->createPasskeyCredential("alice", "required")), Succeeds());
  EXPECT_THAT(enroll("alice", "required"), FailsWith(0, kWayOut));

  // For Bob the relying party knows a two-party credential, while for Alice it knows only a
  // passkey. On the device both look alike: a passkey record and nothing else.
  ASSERT_THAT(enroll("bob", "prevented"), Succeeds());
  CredentialManager::removeAllCredentials("bob");
  CredentialManager::storeCredential("bob", CredentialType::kPasskey);
  EXPECT_THAT(enroll("bob", "required"), FailsWith(0, kWayOut));

  for (const std::string user : {"alice", "bob"}) {
    unenroll(user);
    EXPECT_THAT(enroll(user, "required"), Succeeds()) << user;
    EXPECT_TRUE(signsIn(user)) << user;
  }
}

// A platform that can sign in with another device's passkey.
struct RemotePasskeys : PasskeyService {
  using PasskeyService::PasskeyService;
  // Ignores its arguments and gives whatever the test has last put into signedIn.
  Task<Outcome> authenticateWithRcr(Json, std::string) override {
    co_return Outcome::success(signedIn);
  }

  Json signedIn;
};

TEST_F(EnrollmentServiceTest, APasskeyOnAnotherDevicePairsTheNewCredentialWhereItCan) {
  ASSERT_THAT(await(passkeys->createPasskeyCredential("alice", "required")), Succeeds());
  const auto remote = std::make_shared<RemotePasskeys>(provider, party);
  const auto enrollThrough = [&](std::shared_ptr<PasskeyService> service) {
    return await(enrollmentWith(std::move(service))->enrollUser("alice", "required"));
  };

  // The passkey is this device's own, so every refusal of the remote sign-in gives the way out
  // alone.
  const auto refusal = [&](std::shared_ptr<PasskeyService> service) {
    // A refusal without an error gives an empty text, which then fails the match on the ending.
    const Outcome refused = enrollThrough(std::move(service));
    EXPECT_FALSE(refused.result);
    return refused.error ? refused.error->message() : std::string();
  };
  // The leading line break is part of the match, so the way out must stand as the last line by
  // itself.
  const auto wayOutAlone = testing::EndsWith(
      "\nThis device holds the user's passkey without an MPC credential: un-enroll the user on "
      "this device and enroll again.");
  EXPECT_THAT(refusal(passkeys), wayOutAlone);
  EXPECT_THAT(refusal(nullptr), wayOutAlone);
  // From here the remote sign-in succeeds, but that may not change the refusal as long as the
  // passkey is recorded on this device.
  remote->signedIn = {{"id", "remote"}};
  EXPECT_THAT(refusal(remote), wayOutAlone);
  relyingParty.reply_next(rp_path::kBootstrap, {.body = R"({"hasVNTCred": true})"});
  EXPECT_THAT(refusal(remote), wayOutAlone);

  // With the local record gone, the passkey known to the relying party counts as another device's,
  // and a remote sign-in may stand in for it.
  unenroll("alice");
  // The token from the remote sign-in has to arrive in the two-party request, as the one from a
  // passkey finish does.
  remote->signedIn["token"] = "remote-token";
  ASSERT_THAT(enrollThrough(remote), Succeeds());
  EXPECT_THAT(json::dump(twoParty.last_request()), HasSubstr("remote-token"));
  EXPECT_EQ(CredentialManager::getCredentialId("alice", CredentialType::kPasskey), "remote");
  EXPECT_TRUE(signsIn("alice"));
}

class EnrollmentFaultTest : public EnrollmentServiceTest,
                            public testing::WithParamInterface<const char*> {};

TEST_P(EnrollmentFaultTest, WhicheverCallFailsTheUserSignsInOrCanEnrollAgain) {
  ASSERT_THAT(enroll("bystander", "prevented"), Succeeds());
  // Run n makes the n-th device call fail. The loop has no bound of its own and ends with the
  // first run that has no such call: if an enrolment made 12 calls, users 1 to 12 would each meet
  // one fault and user 13 none.
  for (int n = 1;; ++n) {
    const std::string user = "user" + std::to_string(n);
    SCOPED_TRACE(user);
    device.faults().failNth(n);
    const Outcome first = enroll(user, GetParam());
    // Lets pending work finish before the count is read and the fault is cleared, so a late call
    // still belongs to this run.
    device.settle();
    const bool injected = device.faults().injected() > 0;
    device.faults().clear();
    // New services hold nothing in memory from the failed run, so what follows relies on what the
    // device has stored.
    startServices();

    ASSERT_NE(first.result.has_value(), first.error.has_value());
    // An enrolment may also succeed despite the fault. Then the user must be able to sign in at
    // once, without enrolling again.
    if (first.error) {
      unenroll(user);
      ASSERT_THAT(enroll(user, GetParam()), Succeeds());
    }
    ASSERT_TRUE(signsIn(user));
    if (!injected) break;
  }
  EXPECT_TRUE(signsIn("bystander"));
}

// "prevented" covers the two-party path alone, and "preferred" adds the passkey calls and the
// fallback.
INSTANTIATE_TEST_SUITE_P(Keywords, EnrollmentFaultTest, testing::Values("prevented", "preferred"));

}  // namespace
}  // namespace qmt::test
