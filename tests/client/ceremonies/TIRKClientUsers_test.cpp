// Several users on one device, and what happens to them when things go wrong.
#include <thread>

#include "base/bytes.h"
#include "client/ceremonies/EnrollmentService.h"
#include "client/foundation/EnrollmentMapper.h"
#include "client/foundation/SecureEnclave.h"
#include "tests/client/ceremonies/TIRKTest.h"

namespace qmt::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

using TIRKUsers = TIRKTest;

// Alice's removal is checked in each place that could still remember her: the client's list, her
// enrolment record and the relying party object's credential id. Bob is there to show that the
// removal stops at one user.
TEST_F(TIRKUsers, UnenrollingRemovesOneUserAndLetsThemEnrolAgain) {
  ASSERT_THAT(enroll("alice", "required"), Succeeds());
  ASSERT_THAT(enroll("bob"), Succeeds());
  EXPECT_THAT(client->listRegisteredUsers(), UnorderedElementsAre("alice", "bob"));
  // Counted after both enrolments, so the comparison below covers the removal alone: it works on
  // the device and sends the relying party nothing.
  const auto requests = relyingParty.requests().size();

  const StatusAnswer removed = unenroll("alice");

  // A first removal carries no info. That is what tells it from a repeated one, which answers
  // further down with already_unbound.
  EXPECT_TRUE(removed.success && !removed.info);
  EXPECT_EQ(relyingParty.requests().size(), requests);
  EXPECT_THAT(client->listRegisteredUsers(), ElementsAre("bob"));
  EXPECT_FALSE(client->isUserEnrolled("alice"));
  EXPECT_FALSE(EnrollmentMapper::getEnrollment("alice"));
  EXPECT_TRUE(EnrollmentService::wasRecentlyUnenrolled("alice"));
  EXPECT_FALSE(client->relyingParty()->credentialID());
  EXPECT_EQ(unenroll("alice").info.value(), Json({{"already_unbound", "true"}}));

  // The mark that alice was recently unenrolled must not stand in the way of a new enrolment.
  ASSERT_THAT(enroll("alice"), Succeeds());
  EXPECT_TRUE(signsIn("alice"));
  EXPECT_TRUE(signsIn("bob"));
}

// A get stores a new share when its round ends, so a removal that ran in the middle of it would be
// undone. The test holds a get open on a second client, asks for the removal, and then lets the
// get finish. An empty user list at the end shows that the removal came last.
TEST_F(TIRKUsers, UnenrollingWaitsForACeremonyThatWouldWriteTheShareBack) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const auto other = FIDO2Client::create(client->config()->copy());
  std::function<void()> carry;
  other->webauthnGetWithCustomNetworking(
      {{"challenge", "AAAAAAAAAAAAAAAAAAAAAA"}},
      [&](const Bytes& request, const NetworkingReply& reply) {
        // The round is computed at once and just its delivery is put off. Reply and response are
        // held as copies, because the callback's parameters are gone by the time carry runs.
        carry = [reply, response = twoParty.round(text_of(request)).value()] {
          reply(to_bytes(bytes_of(response)), {});
        };
      },
      {});
  // The removal may be asked for once the other ceremony has sent its request; earlier, the two
  // might run in either order and the test would show nothing.
  ASSERT_TRUE(device.runUntil([&] { return carry != nullptr; }));

  const Pending<StatusAnswer> removal([&](auto done) { client->unenroll("alice", done); });
  // Gives the removal every chance to run too early, while the reply is still held back.
  device.settle();
  carry();

  EXPECT_THAT(removal.wait(device), Succeeds());
  EXPECT_THAT(client->listRegisteredUsers(), IsEmpty());
}

// Alice is enrolled once, then a row of operations runs for other users. After each one, no
// platform call may have named alice's store, and she must still sign in with the share she had.
TEST_F(TIRKUsers, NoOperationForOneUserTouchesAnothersStore) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  // Read straight after alice's enrolment, before an operation for another user can make a
  // different store the current one.
  const std::string alicesStore = client->storageIdentifier();
  const auto withoutIdentity = [&] {
    relyingParty.edit_next(rp_path::kRegistrationStart,
                           [](Json& reply) { reply.erase("identity_id"); });
  };
  using User = const std::string&;
  // The loop passes each operation its own name as the user id, so "dual create" runs for a user
  // called "dual create" and no row meets another row's user. The derived create ignores the
  // argument and names alice as the user.
  const std::pair<const char*, std::function<void(User)>> operations[] = {
      {"unenroll", [&](User user) { unenroll(user); }},
      {"enroll", [&](User user) { EXPECT_THAT(enroll(user), Succeeds()); }},
      {"enroll without identity", [&](User user) { withoutIdentity(), enroll(user); }},
      {"create without identity",
       [&](User user) { withoutIdentity(), call(&TIRKClient::webauthnCreate, user); }},
      {"dual create", [&](User user) { call(&TIRKClient::vntCreate, user, false); }},
      {"direct create",
       [&](User user) { call(&TIRKClient::performDirectWebAuthnCreate, user, std::nullopt); }},
      {"partial get", [&](User user) { call(&TIRKClient::webauthnPartialGet, user); }},
      {"derived create", [&](User) { client->createPasskeyCredential("alice", {}); }},
      {"unenroll on a new client",
       [&](User user) { client = TIRKClient::create(client->config()), unenroll(user); }},
      {"unenroll without the mapping",
       [&](User user) {
         // Takes alice's mapping away while somebody else unenrols, so the removal cannot learn
         // from it whose store is whose. Identity and credential id are both put back, because the
         // loop signs alice in right afterwards.
         const auto identityId = RelyingParty::lookupIdentityMapping("alice");
         RelyingParty::clearIdentityMapping("alice");
         unenroll(user);
         RelyingParty::storeIdentityMapping("alice", identityId);
         RelyingParty::storeMpcCredentialID(client->checkAllEnrollments("alice")["qmtCredID"],
                                            "alice");
       }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    // The sign-in that ends the previous turn uses alice's store itself, so the record of calls
    // has to start empty for the count to concern this operation.
    device.faults().clear();
    operation(name);
    // Some operations are not awaited, and others may go on working after their answer; their late
    // calls belong in the count too.
    device.settle();
    EXPECT_EQ(device.faults().count({}, alicesStore), 0);
    ASSERT_TRUE(signsIn("alice"));
  }
  // The same rule seen from the relying party: a request made for another user must not carry
  // alice's identity id. Requests without an identity id pass.
  for (const auto& request : relyingParty.requests()) {
    if (request.body["customer_defined_identifier"] == "alice") continue;
    EXPECT_NE(request.body.value("identity_id", ""), relyingParty.account("alice").identity_id);
  }
}

// The direct create asks the relying party for nothing, so no identity id arrives that could
// replace the configured consumer id. The inner FIDO2 client lists the share under that id and not
// under "alice".
TEST_F(TIRKUsers, AUserWithoutAnIdentityKeepsTheConsumerIdThatTheHostConfigured) {
  const std::string configured = Uuid::random().upper_text();
  client->config()->setConsumerId(configured);

  EXPECT_THAT(call(&TIRKClient::performDirectWebAuthnCreate, "alice", std::nullopt), Succeeds());

  EXPECT_THAT(client->fido2Client()->listRegisteredUsers(), ElementsAre(configured));
  EXPECT_THAT(relyingParty.requests(), IsEmpty());
}

TEST_F(TIRKUsers, AnIdentityIdThatIsNoUuidIsNeverTakenAndLocksNobodyOut) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  ASSERT_THAT(enroll("bob"), Succeeds());
  const auto bobs = RelyingParty::lookupIdentityMapping("bob");
  const auto corrupt = [](Json& reply) { reply["identity_id"] = "bob"; };
  // Each edit waits for the next reply on its own path. Carol's two creations use up the two
  // starts, bob's sign-in the authentication start, and dave's creation the registration finish,
  // his start being honest again by then.
  for (const auto path : {rp_path::kRegistrationStart, rp_path::kPasskeyRegistrationStart,
                          rp_path::kRegistrationFinish, rp_path::kAuthenticationStart}) {
    relyingParty.edit_next(path, corrupt);
  }
  EXPECT_THAT(call(&TIRKClient::webauthnCreate, "carol"), FailsWith(1, ""));
  EXPECT_THAT(call(&TIRKClient::vntCreate, "carol", false),
              FailsWith(0, "The relying party named an identity id that is no UUID: 'bob'"));
  EXPECT_EQ(RelyingParty::lookupIdentityMapping("carol"), std::nullopt);
  EXPECT_TRUE(signsIn("bob"));  // through the authentication start, which keeps the identity
  EXPECT_THAT(call(&TIRKClient::webauthnCreate, "dave"), Succeeds());  // through the finish
  EXPECT_NE(RelyingParty::lookupIdentityMapping("dave"), "bob");
  EXPECT_EQ(RelyingParty::lookupIdentityMapping("bob"), bobs);
  EXPECT_TRUE(signsIn("bob"));

  // Such a mapping of a user who holds a share names no store: it is damage, and the user can
  // leave through the store's own records.
  const std::string bobsStore = (client->getClientForUser("bob"), client->storageIdentifier());
  // From here the damage is in the device's own mapping instead of a reply. The new client makes
  // sure that nothing remembered from bob's earlier sign-ins covers it up.
  RelyingParty::storeIdentityMapping("bob", "bob");
  client = TIRKClient::create(client->config());
  for (const Answer& answer : {
           call(&TIRKClient::webauthnPartialGet, "bob"),
           call(&TIRKClient::checkEnrollment, "bob"),
       }) {
    EXPECT_THAT(answer, FailsWith(104, "The stored identity id is damaged"));
  }
  EXPECT_EQ(client->getClientForUser("bob")->config()->consumerId(), "");
  EXPECT_THAT(unenroll("bob"), Succeeds());
  // Looks at the keychain itself, since a list of users could leave bob out while his share is
  // still stored.
  EXPECT_THAT(*platform::keychain()->accounts(""), testing::Not(testing::Contains(bobsStore)));

  EXPECT_THAT(enroll("bob"), Succeeds());
  EXPECT_TRUE(signsIn("bob"));
  EXPECT_TRUE(signsIn("alice"));
}

// A relying party that hands a second user the identity under which the first one's share lives
// gets neither the share overwritten nor removed.
TEST_F(TIRKUsers, NoUserTakesOnAnotherUsersIdentity) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const auto alices = RelyingParty::lookupIdentityMapping("alice");
  // Unlike a malformed id, this one is a proper UUID, so the refusal has to come from knowing that
  // alice holds it.
  const auto claimAlices = [&](Json& reply) { reply["identity_id"] = *alices; };
  // One edit for each way in: webauthnCreate meets the registration start, enroll the bootstrap,
  // and vntCreate the passkey registration start.
  relyingParty.edit_next(rp_path::kRegistrationStart, claimAlices);
  relyingParty.edit_next(rp_path::kBootstrap, claimAlices);
  relyingParty.edit_next(rp_path::kPasskeyRegistrationStart, claimAlices);

  EXPECT_THAT(call(&TIRKClient::webauthnCreate, "mallory"), FailsWith(1, ""));
  EXPECT_THAT(enroll("mallory", "required"),
              FailsWith(0, "which another user of this device holds"));
  EXPECT_THAT(call(&TIRKClient::vntCreate, "mallory", false),
              FailsWith(0, "which another user of this device holds"));
  // A refused call must leave neither a mapping nor a record for mallory, or later calls would
  // follow it to alice's share.
  EXPECT_EQ(RelyingParty::lookupIdentityMapping("mallory"), std::nullopt);
  EXPECT_FALSE(EnrollmentMapper::getEnrollment("mallory"));
  // Had a refused call left alice's identity with mallory, this removal would delete alice's
  // share; her sign-in below would then fail.
  EXPECT_THAT(unenroll("mallory"), Succeeds());
  EXPECT_EQ(RelyingParty::lookupIdentityMapping("alice"), alices);
  EXPECT_TRUE(signsIn("alice"));
}

// Without a mapping to say so, an identity is someone's by a store that holds a share under it, or
// by an enrolment record; records that cannot be read refuse it for now, and say so.
TEST_F(TIRKUsers, AnIdentityWithoutAMappingIsStillSomeonesByItsStoreOrRecord) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const std::string alices = *RelyingParty::lookupIdentityMapping("alice");
  const std::string carols = Uuid::random().text();
  const auto anotherUsers = FailsWith(0, "which another user of this device holds");
  // The cases run in order and their arrangements add up: alice's mapping stays cleared until the
  // end of the test, and carol's record stays too. Each case therefore uses an identity id of its
  // own.
  const struct {
    std::string name, identityId;
    std::function<void()> arrange;
    testing::Matcher<Answer> refusal;
  } cases[] = {
      {"store", alices,
       [] {
         // With mapping and record both gone, the store that holds alice's share is the last thing
         // that ties her identity to anyone.
         RelyingParty::clearIdentityMapping("alice");
         ASSERT_TRUE(EnrollmentMapper::removeEnrollment("alice"));
       },
       anotherUsers},
      {"record", carols,
       [&] {
         // Carol has not enrolled and holds no share; a record that names the identity is enough
         // to claim it.
         EnrollmentMapper::updateEnrollment("carol",
                                            [&](auto& record) { record.identityId = carols; });
       },
       anotherUsers},
      {"unreadable records", Uuid::random().text(),
       [&] { device.faults().fail({.call = Call::kDefaultsList, .subject = "enrollment_"}); },
       FailsWith(104, "cannot read its other users' records now")},
  };
  for (const auto& [name, identityId, arrange, refusal] : cases) {
    SCOPED_TRACE(name);
    arrange();
    // The passkey registration start is the reply from which vntCreate learns the identity, so
    // this is where mallory is offered the one under test.
    relyingParty.edit_next(rp_path::kPasskeyRegistrationStart,
                           [&](Json& reply) { reply["identity_id"] = identityId; });
    EXPECT_THAT(call(&TIRKClient::vntCreate, "mallory", false), refusal);
    // Ends the failure that the third case arms before the device is read again for the checks.
    device.faults().clear();
    EXPECT_EQ(RelyingParty::lookupIdentityMapping("mallory"), std::nullopt);
  }
  // Her enrolment record is still missing. Mapping and share are enough to sign in, which shows
  // that the refusals left the share alone.
  RelyingParty::storeIdentityMapping("alice", alices);
  EXPECT_TRUE(signsIn("alice"));
}

// An enrolment record that names another user's identity has nobody's share deleted but the
// user's own, which the credential sealed in it tells, and one that names the user's own is where
// their share is found, whatever a damaged mapping lets in.
TEST_F(TIRKUsers, UnenrollingThroughTheRecordTouchesOnlyTheUsersOwnShare) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const auto alices = RelyingParty::lookupIdentityMapping("alice");
  const std::string alicesStore = client->storageIdentifier();
  // Reads the stored entry under a store's UUID, so that it can be compared before and after bob's
  // removal.
  const auto entryOf = [](const std::string& store) {
    return SecureEnclave::sharedInstance()->loadBioProtectedWithKey(Uuid::parse(store).value());
  };
  // Bob is enrolled at the top of each round and removed at its end, so the second round does not
  // inherit the damage done in the first.
  for (const bool recordsAlices : {true, false}) {
    SCOPED_TRACE(recordsAlices ? "the record names alice's identity" : "it names bob's own");
    ASSERT_THAT(enroll("bob"), Succeeds());
    const auto bobs = RelyingParty::lookupIdentityMapping("bob");
    // The comma matters: getClientForUser first makes bob's store the current one, and
    // storageIdentifier then names that one instead of alice's.
    const std::string bobsStore = (client->getClientForUser("bob"), client->storageIdentifier());
    // With the mapping unusable, the removal has to find the share through the enrolment record,
    // which the next lines point at alice's identity or at bob's own.
    RelyingParty::storeIdentityMapping("bob", "bob");
    client = TIRKClient::create(client->config());
    const auto recorded = recordsAlices ? alices : bobs;
    EnrollmentMapper::updateEnrollment("bob", [&](auto& record) { record.identityId = recorded; });

    // The refused enrolment must leave record and mapping as they were. If it changed them, the
    // removal below would no longer be tested against the arranged damage.
    EXPECT_THAT(enroll("bob"), FailsWith(104, "The stored identity id is damaged"));
    EXPECT_EQ(EnrollmentMapper::getIdentityId("bob"), recorded);
    EXPECT_EQ(RelyingParty::lookupIdentityMapping("bob"), "bob");
    // Taken just before the removal and afresh in each round, because alice's sign-in further down
    // may replace her share.
    const auto alicesEntry = entryOf(alicesStore);
    EXPECT_THAT(unenroll("bob"), Succeeds());
    // Holds in both rounds: even where the record names alice's identity, it is bob's store that
    // goes.
    EXPECT_THAT(*platform::keychain()->accounts(""), testing::Not(testing::Contains(bobsStore)));
    EXPECT_EQ(entryOf(alicesStore), alicesEntry);
    EXPECT_TRUE(signsIn("alice"));
    ASSERT_THAT(enroll("bob"), Succeeds());
    EXPECT_TRUE(signsIn("bob"));
    ASSERT_THAT(unenroll("bob"), Succeeds());
  }
}

// The share of a creation is made under the identity id that its start named, and stays there.
TEST_F(TIRKUsers, ARegistrationFinishThatNamesANewIdentityMovesNobody) {
  // Gives a new, well-formed UUID at each call, so a check of the format alone would let it
  // through.
  const auto fresh = [](Json& reply) { reply["identity_id"] = Uuid::random().text(); };
  relyingParty.edit_next(rp_path::kRegistrationFinish, fresh);
  ASSERT_THAT(call(&TIRKClient::webauthnCreate, "alice"), Succeeds());
  relyingParty.edit_next(rp_path::kRegistrationFinish, fresh);
  ASSERT_THAT(call(&TIRKClient::vntCreate, "bob", false), Succeeds());

  for (const std::string user : {"alice", "bob"}) {
    SCOPED_TRACE(user);
    // The mapping must keep the identity that the start named. If it followed the finish, the
    // sign-in would look for the share in a store that does not exist.
    EXPECT_EQ(RelyingParty::lookupIdentityMapping(user), relyingParty.account(user).identity_id);
    EXPECT_TRUE(signsIn(user));
  }
  // The new identity is ignored but not in silence: a warning tells the host that the relying
  // party contradicted itself.
  EXPECT_THAT(log.messages(LogLevel::kWarn),
              testing::Contains(testing::HasSubstr("for a share made under")));
}

// A user whose mapping the host cleared gets it back from an honest bootstrap, if a store on the
// device holds a share under it and nobody else claims it.
TEST_F(TIRKUsers, ABootstrapRestoresAClearedMappingOnlyWhereTheShareLivesUnclaimed) {
  ASSERT_THAT(enroll("alice", "required"), Succeeds());  // the bootstrap names a passkey's owner
  const auto alices = RelyingParty::lookupIdentityMapping("alice");
  const auto credentialId = RelyingParty::lookupMpcCredentialID("alice");
  // Brings alice to the state in which her store alone still knows her identity: no mapping, no
  // identity in the record, and a client that remembers nothing. Enrolling again then sends the
  // bootstrap that may restore the mapping.
  const auto bootstrapAfterClearing = [&] {
    RelyingParty::clearIdentityMapping("alice");
    RelyingParty::storeMpcCredentialID(credentialId, "alice");  // only the mapping is gone
    EnrollmentMapper::updateEnrollment("alice", [](auto& record) { record.identityId.reset(); });
    client = TIRKClient::create(client->config());
    return enroll("alice");
  };

  // The enrolment still fails, but with "already enrolled", which means that the share was found
  // again. The restored mapping is the result that counts.
  EXPECT_THAT(bootstrapAfterClearing(), FailsWith(0, "already enrolled"));
  EXPECT_EQ(RelyingParty::lookupIdentityMapping("alice"), alices);
  ASSERT_TRUE(signsIn("alice"));
  // Signing in could succeed without naming the identity, so the request itself is checked for it.
  EXPECT_EQ(relyingParty.requests(rp_path::kAuthenticationStart).back().body["identity_id"],
            *alices);

  // Now carol's record claims the same identity, so the store no longer speaks for alice alone and
  // the mapping has to stay cleared.
  EnrollmentMapper::updateEnrollment("carol", [&](auto& record) { record.identityId = alices; });
  EXPECT_THAT(bootstrapAfterClearing(), FailsWith(0, "which another user of this device holds"));
  EXPECT_EQ(RelyingParty::lookupIdentityMapping("alice"), std::nullopt);
}

TEST_F(TIRKUsers, CallsFromSeveralThreadsRunOneAfterTheOtherInCallOrder) {
  const std::vector<std::string> users{"alice", "bob", "carol", "dave"};
  std::map<std::string, std::vector<std::string>> steps;  // only the main thread touches it
  const auto note = [&](const std::string& user, const std::string& step, bool passed) {
    steps[user].push_back(passed ? step : step + " failed");
  };
  // Asks for one user's whole sequence without waiting in between. Alice and bob sort before "c"
  // and enrol with "required", carol and dave with "prevented", so both kinds are mixed in the
  // queue.
  const auto run = [&](const std::string& user) {
    // The thread may be done with run long before its callbacks arrive, so they hold user and
    // signedIn as copies. What they hold by reference belongs to the test and outlives them.
    const auto signedIn = [&, user](auto assertion, auto, auto error) {
      note(user, "signed in", !error && relyingParty.verify_assertion(user, *assertion));
    };
    client->enroll(user, user < "c" ? "required" : "prevented",
                   [&, user](auto, auto, auto error) { note(user, "enrolled", !error); });
    client->authenticate(user, "preferred", signedIn);
    client->verifyEnrollmentStorageForUser(user,
                                           [&, user](bool ok, auto) { note(user, "read", ok); });
    client->authenticate(user, signedIn);
    // The last sign-in is asked for from within a completion, which must neither block the queue
    // nor get ahead of this user's earlier calls.
    client->unenroll(user + "'s friend", [&, user, signedIn](bool ok, auto, auto) {
      note(user, "cleared", ok);
      client->authenticate(user, signedIn);
    });
  };

  {
    std::vector<std::jthread> threads;
    for (const auto& user : users) threads.emplace_back(run, user);
    // The main thread has to keep the device running here, since the callbacks arrive on it. Each
    // user is done after six notes, failed steps included.
    ASSERT_TRUE(device.runUntil([&] {
      return std::ranges::all_of(users, [&](const auto& user) { return steps[user].size() == 6; });
    }));
  }

  for (const auto& user : users) {
    // The order is fixed within one user; how the four users interleave is left open.
    EXPECT_THAT(steps[user],
                ElementsAre("enrolled", "signed in", "read", "signed in", "cleared", "signed in"));
  }
}

// The test drops its client while both operations are outstanding, so they must keep alive what
// they need. The answer can verify only if the enrolment, whose own result nobody awaits, was
// finished before the authentication ran.
TEST_F(TIRKUsers, OperationsEndWhenTheHostDropsTheClient) {
  const Answer answer = answerOf([&](auto done) {
    client->enroll("alice", {});
    client->authenticate("alice", done);
    client.reset();
  });
  EXPECT_TRUE(verifies("alice", answer));
}

TEST_F(TIRKUsers, AnAuthenticationDoesNotWalkOtherUsersRecords) {
  ASSERT_THAT(enroll("alice", "required"), Succeeds());
  ASSERT_THAT(enroll("bob"), Succeeds());
  // Enrolling may list other users' records; the counts below are to cover the two authentications
  // alone.
  device.faults().clear();

  EXPECT_TRUE(signsIn("alice"));
  EXPECT_THAT(authenticate("alice", "required"), Succeeds());

  EXPECT_EQ(device.faults().count(Call::kDefaultsList), 0);
  EXPECT_EQ(device.faults().count(Call::kKeychainAccounts), 0);
  EXPECT_EQ(device.faults().count({}, "bob"), 0);
}

// Round n lets the n-th platform call of alice's authentication fail. The loop ends with the first
// round in which nothing was injected: if an authentication makes 30 calls, that is round 31,
// which also checks an undisturbed run.
TEST_F(TIRKUsers, AfterAnyFailedPlatformCallOfAnAuthenticationTheNextOneSucceeds) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  ASSERT_THAT(enroll("bob"), Succeeds());
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(signsIn("bob"));
    device.faults().failNth(n);
    const Answer answer = authenticate("alice");
    // Has to be read before clear, which resets it.
    const bool injected = device.faults().injected() > 0;
    device.faults().clear();

    // An error is allowed and so is a valid assertion in spite of the failure, but not a success
    // whose assertion the relying party rejects.
    EXPECT_TRUE(answer.error || verifies("alice", answer));
    // No repair comes in between: whatever the failed call left behind, the next authentication
    // must cope with it.
    ASSERT_TRUE(signsIn("alice"));
    if (!injected) break;
  }
}

TEST_F(TIRKUsers, AfterAnyFailedPlatformCallOfAnEnrolmentTheUserSignsInOrEnrolsAgain) {
  ASSERT_THAT(enroll("bob"), Succeeds());
  for (int n = 1;; ++n) {
    // A new user for each round, so that remains of an earlier failure can neither help nor hinder
    // this one.
    const std::string user = fmt::format("user {}", n);
    SCOPED_TRACE(user);
    device.faults().failNth(n);
    const Answer answer = enroll(user, "preferred");
    const bool injected = device.faults().injected() > 0;
    device.faults().clear();

    // A failed enrolment may leave parts behind. Unenrolling must clear them, so that the second
    // attempt is not refused as already enrolled. Without an error, the user has to sign in as
    // things are.
    if (answer.error) {
      ASSERT_THAT(unenroll(user), Succeeds());
      ASSERT_THAT(enroll(user), Succeeds());
    }
    client->relyingParty()->unbind();  // only what was stored may count
    EXPECT_TRUE(signsIn(user));
    ASSERT_TRUE(signsIn("bob"));
    if (!injected) break;
  }
}

TEST_F(TIRKUsers, UnenrollingNeverReportsSuccessWhileTheShareOrAMarkerRemains) {
  ASSERT_THAT(enroll("bob"), Succeeds());
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_THAT(call(&TIRKClient::webauthnCreate, "alice"), Succeeds());
    // Read before bob signs in, while the current store is still the one just made for alice.
    const std::string store = client->storageIdentifier();
    ASSERT_TRUE(signsIn("bob"));
    device.faults().failNth(n);
    const StatusAnswer answer = unenroll("alice");
    const bool injected = device.faults().injected() > 0;
    device.faults().clear();

    // A failed removal must be repeatable: the second call, with no failure armed, has to finish
    // what the first one left.
    if (answer.error) {
      EXPECT_EQ(answer.error->code(), 104);
      ASSERT_THAT(unenroll("alice"), Succeeds());
    }
    // Checked after a reported success as well. If a failure was injected and swallowed while the
    // entry stayed in the keychain, this is the line that notices.
    EXPECT_THAT(*platform::keychain()->accounts(""), testing::Not(testing::Contains(store)));
    if (!injected) break;
  }
}

}  // namespace
}  // namespace qmt::test
