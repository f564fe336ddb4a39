/*
 * Plays the host between the two halves of a WebAuthn ceremony: a start yields a result, `round`
 * turns its `mpcRequest` into a reply, and an end step takes both. The user's stored share is the
 * evidence, compared before and after a step to tell whether it wrote. The later cases go below
 * the client and hand core records made by the test, with a `CoreStep`, straight to the functions
 * that commit or convert them.
 */
#include "client/ceremonies/stepResults.h"
#include "client/foundation/coreBuffers.h"
#include "tests/client/ceremonies/CeremonyTest.h"

namespace qmt::test {
namespace {

using testing::HasSubstr;

using EndCall = void (FIDO2Client::*)(const FIDO2Client::StartResult&, Bytes, ResultCompletion);
// One pointer type for all three end steps lets the tables below pair a step with the start result
// of the other ceremony.
constexpr EndCall kCreateEnd = &FIDO2Client::webauthnCreateEnd;
constexpr EndCall kGetEnd = &FIDO2Client::webauthnGetEnd;
constexpr EndCall kGetFinish = &FIDO2Client::webauthnGetFinish;

class Steps : public CeremonyTest {
 protected:
  // Takes the reply as given, so a case can pass a null start or the reply of another round.
  // `finish` can do neither, because it works the reply out from the start's own `mpcRequest`.
  Answer end(EndCall call, const FIDO2Client::StartResult& start, const Bytes& reply) {
    return answerOf([&](auto done) { ((*client).*call)(start, reply, done); });
  }
  Answer finish(EndCall call, const FIDO2Client::StartResult& start) {
    return end(call, start, round(start->mpcRequest));
  }
};

TEST_F(Steps, AHostDrivesBothCeremoniesAndNothingIsStoredBeforeTheEnd) {
  const auto creating = startCreate();
  ASSERT_THAT(creating, Succeeds());
  EXPECT_FALSE(shareOf());
  const auto credential = credentialOf(finish(kCreateEnd, creating.result));
  EXPECT_EQ(stepOf().storage.identityId, kAlice);

  // Both ways to end a sign-in use the same enrolment, and the second pass starts from the share
  // that the first one stored.
  for (const EndCall call : {kGetEnd, kGetFinish}) {
    const auto before = shareOf();
    const auto getting = startGet();
    ASSERT_THAT(getting, Succeeds());
    EXPECT_EQ(Json::parse(getting.result->requestOptions)["userVerification"], "discouraged");
    EXPECT_EQ(shareOf(), before);
    EXPECT_NO_THROW(verified(credential, finish(call, getting.result)));
    EXPECT_NE(shareOf(), before);
  }
}

TEST_F(Steps, AnEndStepWritesToTheStoreOfTheUserWhoStarted) {
  // Bob has a share of his own, so a write that went to the wrong store would change something the
  // test can see.
  enrol(kBob);
  const auto bobsShare = shareOf(kBob);
  const auto credential = enrol(kAlice);

  const auto getting = startGet();
  // The configuration now names Bob while the round belongs to Alice, so the end has to go by the
  // consumer id in the start result.
  config->setConsumerId(kBob);
  EXPECT_NO_THROW(verified(credential, finish(kGetEnd, getting.result)));

  // A start result that names nobody goes by the consumer id at the time of the call.
  config->setConsumerId(kAlice);
  const auto anonymous = startGet().result;
  anonymous->consumerId.clear();
  const auto before = shareOf(kAlice);
  // `Pending` begins the call here, and the wait comes after the switch to Bob. A consumer id read
  // only once the work is under way could be Bob's, so it has to be read during the call itself.
  const Pending<> ending(
      [&](auto done) { client->webauthnGetEnd(anonymous, round(anonymous->mpcRequest), done); });
  config->setConsumerId(kBob);
  EXPECT_THAT(ending.wait(device), Succeeds());

  EXPECT_NE(shareOf(kAlice), before);
  EXPECT_EQ(stepOf(kAlice).storage.identityId, kAlice);
  EXPECT_EQ(shareOf(kBob), bobsShare);
}

TEST_F(Steps, AStartForAUserAdoptsTheStoredIdentityAndKeepsTheCallersTraceId) {
  enrol(kBob);
  config->setConsumerId(kAlice);
  const std::string traceId = generateTraceId();
  log.clear();
  // The empty options hold no challenge, so the start fails, but only after it has configured Bob
  // and loaded his store. The failure does not undo that: Bob stays the current user.
  const auto failed = answerOf<GetStarted>(
      [&](auto done) { client->webauthnGetStart(kBob, Json::object(), traceId, done); });

  ASSERT_THAT(failed, FailsWith(0, "challenge"));
  EXPECT_EQ(failed.error->traceId(), traceId);
  EXPECT_EQ(config->consumerId(), kBob);
  EXPECT_EQ(config->identityId(), kBob);
  std::vector<std::string> lines;
  // `ElementsAre` fixes the number and order of the lines, so an inner call that logged under a
  // trace id of its own would leave a gap.
  for (const auto& entry : log.entries()) {
    if (entry.traceId == traceId && entry.message.contains("webauthnGetStart")) {
      lines.push_back(entry.message);
    }
  }
  EXPECT_THAT(lines,
              testing::ElementsAre("webauthnGetStartForUser started for user: " + kBob,
                                   "webauthnGetStartForUser configured, calling webauthnGetStart",
                                   "webauthnGetStart started",
                                   "webauthnGetStart retrieved storage successfully",
                                   "Starting webauthnGetStart operation"));

  // A user id that cannot be a consumer id is refused under the caller's trace id too.
  const auto refused = answerOf<GetStarted>(
      [&](auto done) { client->webauthnGetStart("bob", Json::object(), traceId, done); });
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->traceId(), traceId);
  EXPECT_EQ(config->consumerId(), kBob);
}

TEST_F(Steps, AStartFailsClearlyOnWhatItCannotUse) {
  EXPECT_THAT(startGet(), FailsWith(1051, "Missing WebAuthn state"));

  // Changes one field of otherwise usable options, so that the error can be put down to that
  // field.
  const auto with = [](const char* name, Json value) {
    Json options = creationOptions();
    options[name] = std::move(value);
    return options;
  };
  const std::tuple<Json, int, const char*> cases[] = {
      {nullptr, 0, "not a JSON object"},
      {with("authenticatorSelection", "platform"), 0, "authenticatorSelection"},
      {with("note", "\xFF"), 1052, ""},
      {with("pubKeyCredParams", Json::array({{{"type", "public-key"}, {"alg", -7}}})), 0,
       "did not allow RSA2048"},
  };
  for (const auto& [options, code, text] : cases) {
    const auto started = startCreate(options);
    EXPECT_THAT(started, FailsWith(code, text));
    EXPECT_FALSE(started.result || started.atOnce);
  }

  device.faults().fail(Call::kSign);
  EXPECT_THAT(startCreate(), FailsWith(0, ""));
  // The subject narrows the fault to the entry of this client's own store.
  device.faults().fail({.call = Call::kKeychainRead, .subject = client->storageIdentifier()});
  EXPECT_THAT(startCreate(), FailsWith(104, ""));
}

TEST_F(Steps, OptionsFromTheRelyingPartyAreQuotedInTheLog) {
  // A right-to-left override and a line separator would reorder or break the line, and a long name
  // would make it as long as the relying party likes.
  const std::string forged = "Example\u202e\u2028QMT [2026-01-01T00:00:00.000Z] forged";
  const std::string longName(4 * kQuotedCharacters, 'a');
  Json creating = creationOptions();
  creating["rp"]["name"] = forged;
  creating["user"]["name"] = longName;
  enrol();
  Json getting = requestOptions();
  getting["note"] = forged + longName;
  log.clear();
  startCreate(creating);
  startGet(getting);

  int calls = 0;
  for (const auto& entry : log.entries()) {
    EXPECT_FALSE(entry.line.contains("\u202e") || entry.line.contains("\u2028")) << entry.line;
    EXPECT_LT(entry.line.size(), 8 * kQuotedCharacters);
    if (entry.message.starts_with("Calling webauthn_") && entry.message.contains("options:")) {
      ++calls;
      EXPECT_THAT(entry.message, HasSubstr("Example\\u{202e}\\u{2028}QMT"));
      EXPECT_THAT(entry.message, HasSubstr("more characters)"));
    }
  }
  // Without this count the loop would also pass if no line matched. One line is due from the
  // create and one from the get.
  EXPECT_EQ(calls, 2);
}

TEST_F(Steps, AnEndRefusesAnIncompleteOrForeignStartResult) {
  enrol();
  const auto share = shareOf();
  const auto creating = startCreate().result;
  const auto getting = startGet().result;
  // Clears the field in a copy, because later rows still need the original whole. A pointer to
  // member lets one helper serve both kinds of start result.
  const auto without = [](const auto& start, auto field) {
    auto copy = std::make_shared<std::remove_cvref_t<decltype(*start)>>(*start);
    ((*copy).*field).clear();
    return copy;
  };
  using Get = WebAuthnGetStartResult;
  const char* const noSecrets = "Missing required client state or encryption key";
  const char* const noFields = "Missing required fields in WebAuthnGetStartResult";
  // Missing secrets are reported ahead of the wrong kind of result: at the create end, a sign-in
  // result without client state gives 1031, and the same result with it gives 1051. A cleared
  // session id gives 1051 at the get end but 0 at the finish.
  const std::tuple<EndCall, FIDO2Client::StartResult, int, const char*> cases[] = {
      {kCreateEnd, nullptr, 1031, noSecrets},
      {kCreateEnd, without(getting, &Get::clientState), 1031, noSecrets},
      {kGetFinish, without(getting, &Get::doubleEncryptionKey), 1031, noSecrets},
      {kCreateEnd, getting, 1051, "Missing creation options"},
      {kCreateEnd, without(creating, &WebAuthnCreateStartResult::creationOptions), 1051,
       "Missing creation options"},
      {kGetEnd, creating, 1051, noFields},
      {kGetEnd, without(getting, &Get::sessionId), 1051, noFields},
      {kGetFinish, creating, 1051, "Missing request options"},
      {kGetFinish, without(getting, &Get::sessionId), 0, ""},
      {kCreateEnd, creating, 0, ""},  // the reply is another round's
  };
  // This reply belongs to `getting`, so the rows built on that result do not fail for a foreign
  // reply.
  const Bytes reply = round(getting->mpcRequest);
  for (const auto& [call, start, code, text] : cases) {
    EXPECT_THAT(end(call, start, reply), FailsWith(code, text));
  }
  EXPECT_EQ(shareOf(), share);
}

TEST_F(Steps, AnIncompleteResultOfTheCoreNeverReplacesTheStore) {
  enrol();
  const auto share = shareOf();
  // A valid JSON object in the buffers that are present leaves the absent one as the reason to
  // fail.
  const GenBuffer object = bufferOf(bytes_of("{}"));
  const GenWebAuthnEndResult records[] = {
      {.webauthn_state = object, .webauthn_credential = object},
      {.client_keys = object, .webauthn_credential = object},
      {.client_keys = object, .webauthn_state = object},
  };
  using Commit = std::function<Result<Json>(CoreStep&, const GenWebAuthnEndResult&)>;
  const Commit createEnd = [](CoreStep& step, const GenWebAuthnEndResult& record) {
    return ceremonies::commitCreateEnd(step, record);
  };
  for (const Commit& commit :
       {createEnd, Commit(ceremonies::commitGetEnd), Commit(ceremonies::commitGetFinish)}) {
    for (const auto& record : records) {
      // A commit takes the step by mutable reference, so each record gets a new one.
      CoreStep step = stepOf();
      EXPECT_FALSE(commit(step, record));
    }
  }
  EXPECT_EQ(shareOf(), share);
}

TEST_F(Steps, AStartRecordsCodeIsIgnoredAndItsMetadataIsOptional) {
  const CoreStep step = stepOf();
  const auto convert = [&](std::string_view metadata, std::string_view message) {
    // Code 101 goes in every time. With an empty message the conversion still succeeds, and with a
    // message the error carries 0.
    return ceremonies::getStartResultFromC(step, {.metadata = bufferOf(bytes_of(metadata)),
                                                  .error = {bufferOf(bytes_of(message)), 101}});
  };
  EXPECT_EQ(convert(R"({"a":1})", "").value()->metadata, Json({{"a", 1}}));
  EXPECT_FALSE(convert("{", "").value()->metadata);
  // The message is not valid UTF-8, so a stock text has to take its place.
  const QMTError error = convert("{}", "\xFF").error();
  EXPECT_EQ(error.code(), 0);
  EXPECT_THAT(error.message(), HasSubstr("Unknown error"));
}

TEST_F(Steps, WorkRunsOffTheMainQueueAndWhatItThrowsBecomesTheStepsError) {
  const CoreStep step = stepOf();
  // A default id equals that of no running thread, so the comparison below would hold even if the
  // work never ran. The text "port fault" in the error proves that it did.
  std::thread::id worker;
  const auto failed = resultOf(device, perform<void>(
                                           step,
                                           [&](CoreStep&) -> Result<> {
                                             worker = std::this_thread::get_id();
                                             throw std::runtime_error("port fault");
                                           },
                                           QMTErrorCode::kCryptographyFailed));
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(errorOf(failed),
            QMTError(QMTErrorCode::kCryptographyFailed, step.trace.id(), "port fault"));
}

}  // namespace
}  // namespace qmt::test
