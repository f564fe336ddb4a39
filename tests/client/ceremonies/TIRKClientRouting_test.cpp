#include "tests/client/ceremonies/TIRKTest.h"

namespace qmt::test {
namespace {

using enum EnrollmentState;
using testing::HasSubstr;

enum class Device { kReady, kOwnerRefuses, kNotConfigured, kTooOld };

struct Route {
  const char* name;
  Device device;
  EnrollmentState before;
  const char* keyword;  // null for the overload without one
  std::string ending;   // as `endingOf` writes it
  EnrollmentState after;
};

const std::string kNotConfigured =
    "Passkeys are not configured. Set passkeyRpId in the configuration.";
const std::string kTooOld = "Passkeys require iOS 16.0 or later. Current version: 15.4";

// The error, or what the result is followed by what the metadata says of it.
std::string endingOf(const Answer& answer) {
  if (answer.error) {
    return fmt::format("{}{} {}", answer.atOnce ? "at once " : "", answer.error->code(),
                       detailOf(*answer.error));
  }
  const Json& response = json::member(*answer.result, "response");
  std::string ending = response.contains("attestationObject")          ? "credential"
                       : answer.result->contains("authenticationType") ? "passkey assertion"
                       : response.contains("signature")                ? "assertion"
                                                        : answer.result->value("message", "?");
  const Json metadata = answer.metadata.value_or(Json::object());
  for (const char* name : {"credential_type", "authenticationMethod", "passkeyNotSupportedReason",
                           "originalUserVerification"}) {
    if (metadata.contains(name)) ending += ", " + metadata.value(name, "");
  }
  if (metadata.contains("passkeyFailureReason")) ending += ", after a failure";
  return ending;
}

class RouterTest : public TIRKTest, public testing::WithParamInterface<Route> {
 protected:
  void SetUp() override {
    const Route& route = GetParam();
    if (route.before == kPasskeyOnly) {
      ASSERT_THAT(call(&TIRKClient::vntCreate, "alice", true), Succeeds());
    } else if (route.before != kNone) {
      ASSERT_THAT(enroll("alice", route.before == kBoth ? "required" : "prevented"), Succeeds());
    }

    if (route.device == Device::kOwnerRefuses) device.owner().refuse();
    if (route.device == Device::kNotConfigured) restart({}, /*passkeys=*/false);
    if (route.device == Device::kTooOld) restart({.systemVersion = {15, 4}});
  }

  void expectEnding(const Answer& answer) {
    EXPECT_THAT(endingOf(answer), testing::MatchesRegex(GetParam().ending));
    EXPECT_EQ(client->getCredentialState("alice"), GetParam().after);
    if (answer.error) EXPECT_FALSE(answer.metadata);
    if (endingOf(answer).starts_with("assertion")) EXPECT_TRUE(verifies("alice", answer));
  }
};

std::string nameOf(const testing::TestParamInfo<Route>& info) { return info.param.name; }

using EnrollmentRouter = RouterTest;

TEST_P(EnrollmentRouter, Routes) {
  const char* const keyword = GetParam().keyword;
  expectEnding(keyword ? enroll("alice", keyword)
                       : answerOf([&](auto done) { client->enroll("alice", done); }));
}

const Route kEnrollments[] = {
    {"Default", Device::kReady, kNone, nullptr, "credential", kMpcOnly},
    {"Discouraged", Device::kReady, kNone, "discouraged", "credential", kMpcOnly},
    {"DiscouragedIsNoFallback", Device::kTooOld, kNone, "discouraged", "credential", kMpcOnly},
    {"Required", Device::kReady, kNone, "required", "credential, vantrel, van_trel", kBoth},
    {"OtherKeyword", Device::kReady, kNone, "Prevented", "credential, vantrel, van_trel", kBoth},
    {"RequiredUnsupported", Device::kTooOld, kNone, "required",
     "at once 1020 Passkeys not supported on this device. " + kTooOld, kNone},
    {"PreferredUnsupported", Device::kNotConfigured, kNone, "preferred",
     "credential, qmt_only, " + kNotConfigured, kMpcOnly},
    {"OtherCaseIsNotRequired", Device::kTooOld, kNone, "Required",
     "credential, qmt_only, " + kTooOld, kMpcOnly},
    {"FailedFallbackIsUnmarked", Device::kTooOld, kMpcOnly, "preferred",
     "0 User already enrolled with MPC credential. If the user cannot sign in, "
     "un-enroll them on this device and enroll again.",
     kMpcOnly},
    {"ReEnroll", Device::kReady, kBoth, "re-enroll", "assertion, van_trel", kBoth},
    {"Reenroll", Device::kReady, kMpcOnly, "reenroll", "assertion, van_trel", kBoth},
    {"ReEnrollUnsupported", Device::kNotConfigured, kMpcOnly, "re-enroll",
     "Passkey addition skipped - device not supported, qmt_only, " + kNotConfigured, kMpcOnly},
};
INSTANTIATE_TEST_SUITE_P(, EnrollmentRouter, testing::ValuesIn(kEnrollments), nameOf);

using AuthenticationRouter = RouterTest;

TEST_P(AuthenticationRouter, Routes) {
  const char* const keyword = GetParam().keyword;
  expectEnding(keyword ? authenticate("alice", keyword)
                       : answerOf([&](auto done) { client->authenticate("alice", done); }));
}

const Route kAuthentications[] = {
    {"DefaultIgnoresPasskey", Device::kOwnerRefuses, kBoth, nullptr, "assertion", kBoth},
    {"Discouraged", Device::kTooOld, kBoth, "discouraged", "assertion", kBoth},
    {"RequiredUnsupported", Device::kNotConfigured, kBoth, "required",
     "at once 1020 Passkeys not supported on this device. " + kNotConfigured, kBoth},
    {"PreferredUnsupported", Device::kTooOld, kBoth, "preferred", "assertion, qmt_only, " + kTooOld,
     kBoth},
    {"FailedFallbackIsUnmarked", Device::kTooOld, kNone, "preferred",
     "at once 7 User is not enrolled", kNone},
    {"PreferredWithBoth", Device::kReady, kBoth, "preferred", "assertion, vantrel", kBoth},
    {"PreferredFallsBack", Device::kOwnerRefuses, kBoth, "preferred",
     "assertion, qmt_only, preferred, after a failure", kBoth},
    {"RequiredWithBoth", Device::kReady, kBoth, "required", "assertion, vantrel", kBoth},
    {"RequiredNeverFallsBack", Device::kOwnerRefuses, kBoth, "required", "0 .+", kBoth},
    {"PasskeyAlone", Device::kReady, kPasskeyOnly, "preferred", "passkey assertion", kPasskeyOnly},
    {"PasskeyAloneHasNoFallback", Device::kOwnerRefuses, kPasskeyOnly, "preferred", "0 .+",
     kPasskeyOnly},
    {"Migrates", Device::kReady, kMpcOnly, "preferred", "assertion, van_trel, preferred", kBoth},
    {"MigrationFallsBack", Device::kOwnerRefuses, kMpcOnly, "preferred",
     "assertion, qmt_only, preferred, after a failure", kMpcOnly},
    {"OtherKeywordDoesNotMigrate", Device::kReady, kMpcOnly, "Preferred", "assertion", kMpcOnly},
    {"RequiredWithoutPasskey", Device::kReady, kMpcOnly, "required",
     "at once 7 Passkey required but not available", kMpcOnly},
    {"RequiredOfStranger", Device::kReady, kNone, "required",
     "at once 7 Passkey required but not available", kNone},
    {"Stranger", Device::kReady, kNone, "preferred", "at once 7 User is not enrolled", kNone},
};
INSTANTIATE_TEST_SUITE_P(, AuthenticationRouter, testing::ValuesIn(kAuthentications), nameOf);

using TIRKRouting = TIRKTest;

TEST_F(TIRKRouting, MigrationFillsInOnlyWhatTheAdditionLeftOpen) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  relyingParty.edit_next(rp_path::kPasskeyRegistrationFinish,
                         [](Json& reply) { reply.erase("rcr"); });

  const Answer migrated = call(&TIRKClient::ensurePasskeyIfPreferred, "alice", "preferred");

  ASSERT_THAT(migrated, Succeeds());
  EXPECT_EQ(*migrated.metadata, Json({{"passkeyUsed", "true"},
                                      {"mpcUsed", "true"},
                                      {"authenticationMethod", "vantrel_migration"},
                                      {"originalUserVerification", "preferred"}}));
}

TEST_F(TIRKRouting, AFailedFallbackReportsItsOwnErrorAndNotThePasskeys) {
  ASSERT_THAT(enroll("alice", "required"), Succeeds());
  relyingParty.fail_next(rp_path::kPasskeyAuthenticationStart, 500);
  relyingParty.fail_next(rp_path::kAuthenticationStart, 503);

  const Answer answer = authenticate("alice", "preferred");

  EXPECT_THAT(endingOf(answer), HasSubstr("HTTP 503"));
  EXPECT_FALSE(answer.metadata);
}

TEST_F(TIRKRouting, WhatTheArgumentsSettleComesAtOnceWhileAnotherOperationRuns) {
  client->enroll("alice", {});
  const auto endingAtOnce = [&](const std::function<void(ResultCompletion)>& start) {
    std::string ending = "pending";
    start([&](auto result, auto metadata, auto error) {
      ending = endingOf({std::move(result), std::move(metadata), std::move(error)});
    });
    return ending;
  };
  const auto withoutResult = [](const ResultCompletion& done) {
    return [done](auto&&... values) {
      done({}, {}, std::get<sizeof...(values) - 1>(std::tie(values...)));
    };
  };

  const std::pair<std::function<void(ResultCompletion)>, std::string> cases[] = {
      {[&](auto done) { client->enroll("", "re-enroll", done); }, "1051 User ID is missing"},
      {[&](auto done) { client->authenticate("", done); }, "1051 User ID is missing"},
      {[&](auto done) { client->webauthnCreate("", done); }, "1051 User ID is missing"},
      {[&](auto done) { client->webauthnPartialGet("", done); }, "1051 User ID is missing"},
      {[&](auto done) { client->checkEnrollment("", done); }, "0 User ID is missing"},
      {[&](auto done) { client->checkAllEnrollments("", true, done); }, "0 User ID is required"},
      {[&](auto done) { client->getServerCredentialState("", withoutResult(done)); },
       "0 User ID is required"},
      {[&](auto done) { client->verifyEnrollmentStorageForUser("", withoutResult(done)); },
       "0 User ID is missing"},
      {[&](auto done) { client->unenroll("", withoutResult(done)); },
       "1051 Parameter userId is required."},
      {[&](auto done) { client->createQMTCredentialForVantrel("", {{"token", "t"}}, {}, done); },
       "0 User ID is missing"},
      {[&](auto done) { client->createQMTCredentialForVantrel("bob", {{"token", ""}}, {}, done); },
       "0 Missing pairing token from passkey"},
      {[&](auto done) { client->addPasskeyToExistingIdentity("bob", "discouraged", done); },
       "Passkey addition skipped - userVerification is prevented/discouraged, qmt_only"},
  };
  for (const auto& [start, ending] : cases) ASSERT_EQ(endingAtOnce(start), ending);
  device.settle();
}

// Every ceremony needs the two-party service, so one whose URL is unusable must stop the operation
// before the relying party makes an identity or starts a registration for it.
TEST_F(TIRKRouting, AServiceHostThatIsNoUrlStopsEveryCeremonyBeforeAnythingIsSent) {
  ASSERT_THAT(enroll("alice"), Succeeds());
  const std::size_t requests = relyingParty.requests().size();
  const std::size_t rounds = twoParty.rounds();
  const auto fido2 = [&] { return client->fido2Client(); };
  const auto withoutResult = [](const ResultCompletion& done) {
    return [done](const std::optional<QMTError>& error) { done({}, {}, error); };
  };
  const std::function<void(ResultCompletion)> calls[] = {
      [&](auto done) { client->enroll("bob", done); },
      [&](auto done) { client->enroll("bob", "preferred", done); },
      [&](auto done) { client->enroll("bob", "required", done); },
      [&](auto done) { client->enroll("alice", "re-enroll", done); },
      [&](auto done) { client->authenticate("alice", done); },
      [&](auto done) { client->authenticate("alice", "preferred", done); },
      [&](auto done) { client->addMpcToPasskeyUser("bob", done); },
      [&](auto done) { client->ensurePasskeyIfPreferred("alice", "preferred", done); },
      [&](auto done) { client->webauthnCreate("bob", done); },
      [&](auto done) { client->webauthnPartialGet("alice", done); },
      [&](auto done) { client->performDirectWebAuthnCreate("bob", {}, done); },
      [&](auto done) { client->vntCreate("bob", false, done); },
      [&](auto done) { client->createQMTCredentialForVantrel("bob", {{"token", "t"}}, {}, done); },
      [&](auto done) { client->createPasskeyCredential("bob", withoutResult(done)); },
      [&](auto done) {
        fido2()->webauthnCreate(client->buildWebAuthnCreationOptions("bob"), done);
      },
      [&](auto done) { fido2()->webauthnGet({{"challenge", "AAAA"}}, done); },
  };
  // Each answer gives the reason that the log gave when the configuration was read.
  for (const char* host : {"", "not a url", "mpc.qmt.example"}) {
    client = TIRKClient::create(makeConfig({{"host_url", host}}));
    const std::string reason = fmt::format(R"(host_url "{}" is not a URL)", host);
    EXPECT_TRUE(log.contains(reason)) << host;
    for (const auto& call : calls) {
      const Answer answer = answerOf(call);
      EXPECT_THAT(answer, FailsWith(1020, reason)) << host;
    }
  }
  EXPECT_EQ(relyingParty.requests().size(), requests);
  EXPECT_EQ(twoParty.rounds(), rounds);
}

}  // namespace
}  // namespace qmt::test
