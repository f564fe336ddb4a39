// Several users on one device, and what happens to them when things go wrong.
#include <thread>

#include "base/bytes.h"
#include "client/ceremonies/EnrollmentService.h"
#include "client/foundation/EnrollmentMapper.h"
#include "tests/client/ceremonies/TIRKTest.h"

namespace qmt::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

using TIRKUsers = TIRKTest;

TEST_F(TIRKUsers, UnenrollingRemovesOneUserAndLetsThemEnrolAgain) {
  ASSERT_THAT(enroll("alice", "required"), Succeeds());
  ASSERT_THAT(enroll("bob"), Succeeds());
  EXPECT_THAT(client->listRegisteredUsers(), UnorderedElementsAre("alice", "bob"));
  const auto requests = relyingParty.requests().size();

  const StatusAnswer removed = unenroll("alice");

  EXPECT_TRUE(removed.success && !removed.info);
  EXPECT_EQ(relyingParty.requests().size(), requests);
  EXPECT_THAT(client->listRegisteredUsers(), ElementsAre("bob"));
  EXPECT_FALSE(client->isUserEnrolled("alice"));
  EXPECT_FALSE(EnrollmentMapper::getEnrollment("alice"));
  EXPECT_TRUE(EnrollmentService::wasRecentlyUnenrolled("alice"));
  EXPECT_FALSE(client->relyingParty()->credentialID());
  EXPECT_EQ(unenroll("alice").info.value(), Json({{"already_unbound", "true"}}));

  ASSERT_THAT(enroll("alice"), Succeeds());
  EXPECT_TRUE(signsIn("alice"));
  EXPECT_TRUE(signsIn("bob"));
}

TEST_F(TIRKUsers, UnenrollingWaitsForACeremonyThatWouldWriteTheShareBack) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const auto other = FIDO2Client::create(client->config()->copy());
  std::function<void()> carry;
  other->webauthnGetWithCustomNetworking(
      {{"challenge", "AAAAAAAAAAAAAAAAAAAAAA"}},
      [&](const Bytes& request, const NetworkingReply& reply) {
        carry = [reply, response = twoParty.round(text_of(request)).value()] {
          reply(to_bytes(bytes_of(response)), {});
        };
      },
      {});
  ASSERT_TRUE(device.runUntil([&] { return carry != nullptr; }));

  const Pending<StatusAnswer> removal([&](auto done) { client->unenroll("alice", done); });
  device.settle();
  carry();

  EXPECT_THAT(removal.wait(device), Succeeds());
  EXPECT_THAT(client->listRegisteredUsers(), IsEmpty());
}

TEST_F(TIRKUsers, NoOperationForOneUserTouchesAnothersStore) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const std::string alicesStore = client->storageIdentifier();
  const auto withoutIdentity = [&] {
    relyingParty.edit_next(rp_path::kRegistrationStart,
                           [](Json& reply) { reply.erase("identity_id"); });
  };
  using User = const std::string&;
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
    device.faults().clear();
    operation(name);
    device.settle();
    EXPECT_EQ(device.faults().count({}, alicesStore), 0);
    ASSERT_TRUE(signsIn("alice"));
  }
  for (const auto& request : relyingParty.requests()) {
    if (request.body["customer_defined_identifier"] == "alice") continue;
    EXPECT_NE(request.body.value("identity_id", ""), relyingParty.account("alice").identity_id);
  }
}

TEST_F(TIRKUsers, AUserWithoutAnIdentityKeepsTheConsumerIdThatTheHostConfigured) {
  const std::string configured = Uuid::random().upper_text();
  client->config()->setConsumerId(configured);

  EXPECT_THAT(call(&TIRKClient::performDirectWebAuthnCreate, "alice", std::nullopt), Succeeds());

  EXPECT_THAT(client->fido2Client()->listRegisteredUsers(), ElementsAre(configured));
  EXPECT_THAT(relyingParty.requests(), IsEmpty());
}

TEST_F(TIRKUsers, AnIdentityIdThatIsNoUuidEndsInAnErrorAndLocksNobodyOut) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  ASSERT_THAT(enroll("bob"), Succeeds());
  ASSERT_TRUE(signsIn("alice"));
  const auto corrupt = [](Json& reply) { reply["identity_id"] = "bob"; };
  relyingParty.edit_next(rp_path::kRegistrationStart, corrupt);
  relyingParty.edit_next(rp_path::kPasskeyRegistrationStart, corrupt);

  for (const Answer& answer : {
           call(&TIRKClient::webauthnCreate, "bob"),
           call(&TIRKClient::vntCreate, "bob", false),
           call(&TIRKClient::performDirectWebAuthnCreate, "bob", std::nullopt),
           call(&TIRKClient::webauthnPartialGet, "bob"),
           call(&TIRKClient::checkEnrollment, "bob"),
       }) {
    EXPECT_THAT(answer, FailsWith(0, "Invalid identity_id format (not a UUID)"));
  }
  EXPECT_EQ(client->getClientForUser("bob")->config()->consumerId(), "");

  EXPECT_THAT(unenroll("bob"), Succeeds());
  EXPECT_THAT(enroll("bob"), Succeeds());
  EXPECT_TRUE(signsIn("bob"));
  EXPECT_TRUE(signsIn("alice"));
}

TEST_F(TIRKUsers, CallsFromSeveralThreadsRunOneAfterTheOtherInCallOrder) {
  const std::vector<std::string> users{"alice", "bob", "carol", "dave"};
  std::map<std::string, std::vector<std::string>> steps;  // only the main thread touches it
  const auto note = [&](const std::string& user, const std::string& step, bool passed) {
    steps[user].push_back(passed ? step : step + " failed");
  };
  const auto run = [&](const std::string& user) {
    const auto signedIn = [&, user](auto assertion, auto, auto error) {
      note(user, "signed in", !error && relyingParty.verify_assertion(user, *assertion));
    };
    client->enroll(user, user < "c" ? "required" : "prevented",
                   [&, user](auto, auto, auto error) { note(user, "enrolled", !error); });
    client->authenticate(user, "preferred", signedIn);
    client->verifyEnrollmentStorageForUser(user,
                                           [&, user](bool ok, auto) { note(user, "read", ok); });
    client->authenticate(user, signedIn);
    client->unenroll(user + "'s friend", [&, user, signedIn](bool ok, auto, auto) {
      note(user, "cleared", ok);
      client->authenticate(user, signedIn);
    });
  };

  {
    std::vector<std::jthread> threads;
    for (const auto& user : users) threads.emplace_back(run, user);
    ASSERT_TRUE(device.runUntil([&] {
      return std::ranges::all_of(users, [&](const auto& user) { return steps[user].size() == 6; });
    }));
  }

  for (const auto& user : users) {
    EXPECT_THAT(steps[user],
                ElementsAre("enrolled", "signed in", "read", "signed in", "cleared", "signed in"));
  }
}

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
  device.faults().clear();

  EXPECT_TRUE(signsIn("alice"));
  EXPECT_THAT(authenticate("alice", "required"), Succeeds());

  EXPECT_EQ(device.faults().count(Call::kDefaultsList), 0);
  EXPECT_EQ(device.faults().count(Call::kKeychainAccounts), 0);
  EXPECT_EQ(device.faults().count({}, "bob"), 0);
}

TEST_F(TIRKUsers, AfterAnyFailedPlatformCallOfAnAuthenticationTheNextOneSucceeds) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  ASSERT_THAT(enroll("bob"), Succeeds());
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(signsIn("bob"));
    device.faults().failNth(n);
    const Answer answer = authenticate("alice");
    const bool injected = device.faults().injected() > 0;
    device.faults().clear();

    EXPECT_TRUE(answer.error || verifies("alice", answer));
    ASSERT_TRUE(signsIn("alice"));
    if (!injected) break;
  }
}

TEST_F(TIRKUsers, AfterAnyFailedPlatformCallOfAnEnrolmentTheUserSignsInOrEnrolsAgain) {
  ASSERT_THAT(enroll("bob"), Succeeds());
  for (int n = 1;; ++n) {
    const std::string user = fmt::format("user {}", n);
    SCOPED_TRACE(user);
    device.faults().failNth(n);
    const Answer answer = enroll(user, "preferred");
    const bool injected = device.faults().injected() > 0;
    device.faults().clear();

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
    const std::string store = client->storageIdentifier();
    ASSERT_TRUE(signsIn("bob"));
    device.faults().failNth(n);
    const StatusAnswer answer = unenroll("alice");
    const bool injected = device.faults().injected() > 0;
    device.faults().clear();

    if (answer.error) {
      EXPECT_EQ(answer.error->code(), 104);
      ASSERT_THAT(unenroll("alice"), Succeeds());
    }
    EXPECT_THAT(*platform::keychain()->accounts(""), testing::Not(testing::Contains(store)));
    if (!injected) break;
  }
}

}  // namespace
}  // namespace qmt::test
