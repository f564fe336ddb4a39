// The provider, and the passkey service's retries, over an authenticator that the test plays.
#include "client/ceremonies/PasskeyProvider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/json.h"
#include "client/ceremonies/Base64URLHelper.h"
#include "client/ceremonies/PasskeyService.h"
#include "tests/support/client/CapturedLog.h"
#include "tests/support/client/resultOf.h"

namespace qmt::test {
namespace {

using namespace std::chrono_literals;
using enum platform::PasskeyVerification;
using platform::PasskeyAssertionRequest;
using platform::PasskeyCredential;
using platform::PasskeyRegistrationRequest;
using testing::ElementsAre;

// "+/8=" in the standard alphabet and "-_8" in the URL-safe one.
const Bytes kAwkward{0xfb, 0xff};

// Each ceremony stays open until the test answers it, because perform() stores the reply and does
// not call it. answer() shrinks replies alone, so requests still counts the ceremonies that have
// ended.
struct HeldAuthenticator : platform::PasskeyAuthenticator {
  void perform(platform::PasskeyRequest request, platform::Window, Reply reply) override {
    requests.push_back(std::move(request));
    replies.push_back(std::move(reply));
  }

  std::vector<platform::PasskeyRequest> requests;
  std::vector<Reply> replies;
};

class PasskeyProviderTest : public testing::Test {
 protected:
  // This body runs before the members are destroyed, so a ceremony left open, such as a detached
  // one, ends while device_, log_ and provider_ still exist. Destroying a reply uncalled ends its
  // ceremony too.
  ~PasskeyProviderTest() override { held_->replies.clear(); }

  // merge_patch merges nested objects and removes members given as null: {"user": {"name":
  // "alice"}} keeps the ID "AQI", the bytes 1 and 2, while {"user": "alice"} replaces the whole
  // object.
  static Json options(const Json& extra = Json::object()) {
    Json merged = {{"challenge", "-_8"}, {"user", {{"id", "AQI"}}}};
    merged.merge_patch(extra);
    return merged;
  }
  static PasskeyCredential registration(Bytes id = kAwkward) {
    return platform::PasskeyRegistration{std::move(id), {1}, {2}};
  }

  template <class Request>
  Request lastRequest() const {
    return std::get<Request>(held_->requests.back());
  }
  // Answers the latest ceremony that is still open.
  void answer(platform::Result<PasskeyCredential> outcome) {
    // The reply leaves the list before it runs. If running it led to another perform(), a
    // pop_back() afterwards would discard the new reply. replies must not be empty.
    const auto reply = std::move(held_->replies.back());
    held_->replies.pop_back();
    reply(std::move(outcome));
  }
  template <class T>
  T await(Task<T> task) {
    return resultOf(device_, std::move(task));
  }

  // Declared before device_, whose customize callback copies this pointer into the platform:
  // members are built in order of declaration, and the callback must find it ready.
  const std::shared_ptr<HeldAuthenticator> held_ = std::make_shared<HeldAuthenticator>();
  TestDevice device_{{.manualClock = true, .customize = [this](platform::Platform& platform) {
                        platform.passkeys = held_;
                      }}};
  CapturedLog log_;
  const std::shared_ptr<PasskeyProvider> provider_ =
      std::make_shared<PasskeyProvider>("own.example");
};

TEST(Base64URLHelper, ReadsBothAlphabetsAndNothingElse) {
  // The bytes fb ff split into the six-bit values 62, 63 and 60. Just the first two differ between
  // the alphabets, and padding is optional in both.
  for (const char* text : {"+/8=", "+/8", "-_8", "-_8="}) {
    EXPECT_EQ(Base64URLHelper::decodeBase64URLString(text), kAwkward) << text;
  }
  // A refusal is a nullopt, not a partial result: five characters, for instance, leave six bits
  // that make no whole byte.
  for (const Json& value : {Json(), Json(7), Json(""), Json("AQIDB"), Json("AQ I"), Json("====")}) {
    EXPECT_EQ(Base64URLHelper::decodeBase64URLString(value), std::nullopt) << value;
  }
  EXPECT_EQ(Base64URLHelper::encodeDataToBase64URLString(kAwkward), "-_8");
}

TEST_F(PasskeyProviderTest, RegistersWithTheOptionsOrTheirDefaults) {
  // The task runs up to the authenticator when it is called, so the request can be read before
  // anything awaits the result.
  auto creation = provider_->createPasskeyWithChallenge(options());
  auto request = lastRequest<PasskeyRegistrationRequest>();
  EXPECT_EQ(request.rpId, "own.example");
  EXPECT_EQ(request.challenge, kAwkward);
  EXPECT_EQ(request.userName, "user");
  EXPECT_THAT(request.userId, ElementsAre(1, 2));
  answer(registration());
  // Results use the standard alphabet with padding, although the options arrive URL-safe: the ID
  // fb ff leaves as "+/8=", and the one-byte fields 1 and 2 as "AQ==" and "Ag==".
  EXPECT_EQ(await(std::move(creation)).value(), json::parse(R"({"id": "+/8=", "rawId": "+/8=",
      "response": {"clientDataJSON": "AQ==", "attestationObject": "Ag=="},
      "type": "public-key"})")
                                                    .value());

  provider_
      ->createPasskeyWithChallenge(
          options({{"rp", {{"id", "Own.Example"}}}, {"user", {{"name", "alice"}}}}))
      .detach();
  request = lastRequest<PasskeyRegistrationRequest>();
  EXPECT_EQ(request.rpId, "own.example");  // the configured spelling goes to the platform
  EXPECT_EQ(request.userName, "alice");
  provider_->authenticatePasskey(options({{"rpId", "OWN.example"}})).detach();
  EXPECT_EQ(lastRequest<PasskeyAssertionRequest>().rpId, "own.example");

  provider_->createPasskey("bob").detach();
  request = lastRequest<PasskeyRegistrationRequest>();
  EXPECT_EQ(text_of(request.userId), "bob");
  EXPECT_EQ(request.challenge.size(), 36U);
  EXPECT_EQ(request.verification, kRequired);
}

TEST_F(PasskeyProviderTest, AssertsWithTheUsableAllowedCredentials) {
  // Unusable entries are skipped and do not fail the ceremony: "?" is not Base64, {} lacks an ID
  // and 5 is no object, which leaves fb ff and 1 in their order.
  const Json allowed =
      json::parse(R"([{"id": "-_8"}, {"id": "?"}, {}, 5, {"id": "AQ=="}])").value();
  for (const std::optional<Bytes>& handle : {std::optional(kAwkward), std::optional<Bytes>()}) {
    auto assertion = provider_->authenticatePasskey(
        options({{"rpId", "own.example"}, {"allowCredentials", allowed}}));
    const auto request = lastRequest<PasskeyAssertionRequest>();
    EXPECT_EQ(request.rpId, "own.example");
    EXPECT_THAT(request.allowedCredentials, ElementsAre(kAwkward, Bytes{1}));

    answer(PasskeyCredential(platform::PasskeyAssertion{kAwkward, {1}, {2}, {3}, handle}));
    EXPECT_EQ(await(std::move(assertion)).value()["response"],
              Json({{"clientDataJSON", "AQ=="},
                    {"authenticatorData", "Ag=="},
                    {"signature", "Aw=="},
                    {"userHandle", handle ? Json("+/8=") : Json()}}));
  }
}

TEST_F(PasskeyProviderTest, ReadsTheVerificationKeywordInBothCeremonies) {
  // The match is case-sensitive: "Required" gives kDiscouraged, not kRequired. merge_patch removes
  // the null, so the last case covers a missing keyword, which gives kPreferred.
  const std::pair<Json, platform::PasskeyVerification> cases[] = {{"required", kRequired},
                                                                  {"preferred", kPreferred},
                                                                  {"Required", kDiscouraged},
                                                                  {nullptr, kPreferred}};
  for (const auto& [keyword, expected] : cases) {
    const Json member = {{"userVerification", keyword}};
    provider_->createPasskeyWithChallenge(options({{"authenticatorSelection", member}})).detach();
    EXPECT_EQ(lastRequest<PasskeyRegistrationRequest>().verification, expected) << keyword;
    provider_->authenticatePasskey(options(member)).detach();
    EXPECT_EQ(lastRequest<PasskeyAssertionRequest>().verification, expected) << keyword;
  }
}

TEST_F(PasskeyProviderTest, RefusesBadOptionsWithoutDisturbingTheCeremonyInProgress) {
  // Stays open through the refusals below. Had one of them superseded it, the answer at the end
  // would come too late.
  auto waiting = provider_->createPasskeyWithChallenge(options());
  const auto refusal = [&](Task<PasskeyResult> task) {
    const platform::Error error = await(std::move(task)).error();
    return fmt::format("{} {} {}", error.domain, error.code, error.description);
  };
  EXPECT_EQ(refusal(provider_->createPasskeyWithChallenge(options({{"challenge", "?"}}))),
            "PasskeyProvider 1 Invalid challenge");
  EXPECT_EQ(refusal(provider_->createPasskeyWithChallenge(options({{"user", "alice"}}))),
            "PasskeyProvider 2 Invalid user ID");
  EXPECT_EQ(refusal(provider_->authenticatePasskey(Json::array())),
            "PasskeyProvider -1 Invalid challenge");

  // The relying party's reply names the relying party, and must name this application's.
  for (const std::string foreign :
       {"bank.example", "own.example.bank.example", "example", "", "own.example\r\nforged"}) {
    SCOPED_TRACE(foreign);
    // The ID must match as a whole, apart from case: "own.example.bank.example" merely starts with
    // the configured one and "example" merely ends it, so a prefix or suffix test would let them
    // through.
    const std::string expected =
        "PasskeyProvider 5 Passkeys of this application belong to own.example, not to ";
    EXPECT_THAT(
        refusal(provider_->createPasskeyWithChallenge(options({{"rp", {{"id", foreign}}}}))),
        testing::StartsWith(expected));
    EXPECT_THAT(refusal(provider_->authenticatePasskey(options({{"rpId", foreign}}))),
                testing::StartsWith(expected));
  }
  // The refused name comes from outside and may hold line breaks; written raw, its second line
  // could pass for a log entry of its own.
  EXPECT_FALSE(log_.contains("\r\nforged"));

  ASSERT_EQ(held_->requests.size(), 1U);
  answer(registration());
  EXPECT_TRUE(await(std::move(waiting)));
}

TEST_F(PasskeyProviderTest, ASecondCeremonyEndsTheFirstAndNeverGetsItsAnswer) {
  auto first = provider_->createPasskey("alice");
  auto second = provider_->createPasskey("bob");
  EXPECT_EQ(await(std::move(first)).error().code, PasskeyProvider::kSuperseded);

  // The front reply belongs to the first ceremony and arrives after that one was superseded. The
  // IDs tell the answers apart: 1 would give "AQ==", 2 gives "Ag==".
  held_->replies.front()(registration({1}));
  answer(registration({2}));
  EXPECT_EQ(await(std::move(second)).value()["id"], "Ag==");
}

TEST_F(PasskeyProviderTest, ACeremonyBegunByTheEndOfAnotherCompletes) {
  const auto twice = [](std::shared_ptr<PasskeyProvider> provider) -> Task<PasskeyResult> {
    (void)co_await provider->createPasskey("alice");
    co_return co_await provider->createPasskey("bob");
  };
  auto both = twice(provider_);
  answer(registration({1}));
  // The second ceremony begins out of the completion of the first, once the device runs. If the
  // provider cleared the first one's state only after that, it would wipe out the second's.
  ASSERT_TRUE(device_.runUntil([&] { return held_->requests.size() == 2; }));
  answer(registration({2}));
  EXPECT_EQ(await(std::move(both)).value()["id"], "Ag==");
}

TEST_F(PasskeyProviderTest, FailsWhenThePlatformGivesSomethingElseOrNothing) {
  auto other = provider_->createPasskey("alice");
  answer(PasskeyCredential(platform::OtherCredential()));
  EXPECT_EQ(await(std::move(other)).error().code, PasskeyProvider::kNoPasskeyReturned);

  auto dropped = provider_->createPasskey("alice");
  // Destroys the reply without calling it. The provider has to notice this, or the task would
  // never end.
  held_->replies.clear();
  EXPECT_EQ(await(std::move(dropped)).error().code, PasskeyProvider::kNoPasskeyReturned);
}

TEST_F(PasskeyProviderTest, TheServiceRetriesAnUnassociatedDomainTwiceTwoSecondsApart) {
  const std::string domain(platform::kPasskeyErrorDomain);
  const platform::Error unassociated{domain, 1004, "not associated"};
  // A retry needs both the platform's passkey domain and code 1004, and there are three attempts
  // at most. So 1004, 1004, success passes; 1004, 1001 stops at the second attempt; and 1004 from
  // another domain stops at the first.
  const struct {
    std::vector<platform::Result<PasskeyCredential>> answers;
    std::string_view error;
  } cases[] = {
      {{unassociated, unassociated, registration()}, ""},
      {{unassociated, unassociated, unassociated}, "QMT Error\nnot associated"},
      {{unassociated, platform::Error{domain, 1001, "cancelled"}}, "QMT Error\ncancelled"},
      {{platform::Error{"another.domain", 1004, "foreign"}}, "QMT Error\nforeign"},
  };
  const auto service = std::make_shared<PasskeyService>(provider_, nullptr);

  for (const auto ceremony : {&PasskeyService::createPasskeyWithChallenge,
                              &PasskeyService::authenticatePasskeyWithRetry}) {
    for (const auto& [answers, error] : cases) {
      SCOPED_TRACE(error);
      held_->requests.clear();
      auto task = std::invoke(ceremony, service, options(), Trace());
      for (std::size_t attempt = 1; attempt <= answers.size(); ++attempt) {
        ASSERT_EQ(held_->requests.size(), attempt);
        answer(answers[attempt - 1]);
        device_.advance(1999ms);
        ASSERT_EQ(held_->requests.size(), attempt);
        // Not advance(), which would wait for the ceremony that now begins.
        device_.clock().advance(1ms);
        // answer() emptied replies, so a reply in the list again means that the next attempt has
        // begun. After the last answer none is due, and the condition holds at once.
        ASSERT_TRUE(
            device_.runUntil([&] { return attempt == answers.size() || !held_->replies.empty(); }));
      }
      const auto result = await(std::move(task));
      EXPECT_EQ(result ? "" : result.error().message(), error);
    }
  }
  // The count names the attempt about to start, so two retries log 2/3 and 3/3.
  EXPECT_TRUE(log_.contains("[VNT] AASA verification error, retrying (2/3)..."));
  EXPECT_TRUE(log_.contains("verification error during authentication, retrying (3/3)..."));
}

}  // namespace
}  // namespace qmt::test
