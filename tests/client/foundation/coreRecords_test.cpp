#include <cstring>

#include "base/bytes.h"
#include "base/deployment.h"
#include "client/foundation/BundleIdentifierUtil.h"
#include "client/foundation/EncryptedStorage.h"
#include "client/foundation/QMTCredentialsArgs.h"
#include "client/foundation/QMTHostArgs.h"
#include "client/foundation/coreResults.h"
#include "client/foundation/logValues.h"
#include "tests/client/foundation/ClientTest.h"

namespace qmt::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

using CoreRecordsTest = ClientTest;

std::vector<std::string> textsOf(GenDictionaryElements dictionary) {
  return {dictionary.elements, dictionary.elements + dictionary.num_elements};
}

// A buffer as the core returns it.
GenBuffer allocated(std::string_view text) {
  if (text.empty()) return {};
  void* block = std::memcpy(std::malloc(text.size()), text.data(), text.size());
  return {static_cast<std::uint8_t*>(block), text.size()};
}

TEST_F(CoreRecordsTest, HostArgumentsMergeDictionariesAndOutliveTheirSource) {
  const QMTSettings settings{.hostUrl = "https://mpc.test",
                             .authenticationHostUrl = "https://rp.test",
                             .requestTimeoutMS = 5,
                             .retryCount = 2,
                             .headers = {{"A", "configured"}, {"B", "kept"}},
                             .passkeyRpId = "origin"};
  const Json metadata = {{"n", 1.5}, {"t", true}, {"z", nullptr}, {"x", {1}}, {"bad", "\xff"}};
  auto source = std::make_unique<QMTHostArgs>(settings, Json{{"A", 7}}, "id", metadata);
  const QMTHostArgs args = *source;
  source.reset();

  const GenHostArgs record = args.data();
  EXPECT_THAT((std::vector<std::string>{record.host_url, record.authentication_host, record.origin,
                                        record.trace_id}),
              ElementsAre("https://mpc.test", "https://rp.test", "origin", "id"));
  EXPECT_THAT(textsOf(record.headers), ElementsAre("A", "7", "B", "kept"));
  EXPECT_THAT(textsOf(record.metadata),
              ElementsAre("n", "1.5", "t", "1", "z", "<null>", "bad", ""));
  EXPECT_EQ(std::pair(record.request_timeout_ms, record.retry_count), std::pair(5UL, 2UL));
  EXPECT_THAT(log_.messages(LogLevel::kWarn), ElementsAre(HasSubstr("value type: array")));
  EXPECT_THAT(args.description(), testing::Not(HasSubstr("kept")));
}

TEST_F(CoreRecordsTest, WhatIsMissingOrEmptyTravelsAsNull) {
  const QMTSettings settings{
      .authenticationHostUrl = "", .applicationEnvironment = "", .passkeyRpId = ""};
  const QMTHostArgs host(settings, {}, std::nullopt, {});
  const QMTCredentialsArgs device(settings, std::nullopt, Bytes());
  const auto h = host.data();
  const auto d = device.data();
  EXPECT_THAT(
      (std::vector<const void*>{h.host_url, h.authentication_host, h.origin, h.headers.elements,
                                h.metadata.elements, d.installation_id, d.consumer_id,
                                d.application_id, d.environment, d.public_key.data, d.reserved}),
      testing::Each(nullptr));
  EXPECT_THAT(h.trace_id, IsTraceId());
  EXPECT_FALSE(host.json().contains("origin"));
}

TEST_F(CoreRecordsTest, TheLogLevelIsMappedOntoTheCoresScale) {
  using enum LogLevel;
  for (const auto& [configured, threshold, sent] : std::vector<std::tuple<LogLevel, LogLevel, int>>{
           {kTrace, kError, 4},
           {kInfo, kTrace, 4},
           {kFatal, kDebug, 3},
           {kDebug, kInfo, 2},
           {kInfo, kWarn, 1},
           {kInfo, kError, 0},
           {kInfo, kFatal, 0},
       }) {
    QMTClient::setLogLevel(threshold);
    const QMTHostArgs args({.logLevel = configured}, {}, "id", {});
    EXPECT_EQ(args.data().log_level, sent);
  }
}

TEST_F(CoreRecordsTest, CredentialsDescribeTheDevice) {
  const QMTCredentialsArgs args(
      {.applicationId = "APP", .applicationEnvironment = "staging", .consumerId = kAlice},
      *Uuid::parse(kBob), Bytes{0xff, 0xff});
  const auto record = args.data();
  EXPECT_THAT(
      (std::vector<std::string>{record.installation_id, record.description, record.consumer_id,
                                record.application_id, record.environment}),
      ElementsAre(kBob, "Apple " + platform::device()->model(), kAlice, "APP", "staging"));
  EXPECT_EQ(digestData(record.public_key), (Bytes{0xff, 0xff}));
  EXPECT_THAT(args.description(), HasSubstr(R"("public_key": "\/\/8=")"));
}

TEST_F(CoreRecordsTest, TheBundleIdGetsATeamPrefix) {
  const std::string builtIn(deployment::kTeamId);
  struct Case {
    std::string bundleId, prefix, group, full;
  };
  for (const Case& c : std::vector<Case>{
           {"com.app", "ABCDE12345.", "GROUP67890.shared", "ABCDE12345.com.app"},
           {"com.app", "ABCDE.12345", "", "ABCDE12345.com.app"},
           {"com.app", "ABCDE1234.", "GROUP67890.shared", "GROUP67890.com.app"},
           {"com.app", "", "GROUP67890", builtIn + ".com.app"},
           {"OTHER12345.a", "ABCDE12345.", "", "OTHER12345.a"},
           {"OTHER12345.", "", "", builtIn + ".OTHER12345."},
       }) {
    device_.restart({.bundleId = c.bundleId, .appIdentifierPrefix = c.prefix});
    EXPECT_EQ(BundleIdentifierUtil::buildFullBundleIdentifierWithConfig({.keychainGroup = c.group}),
              c.full);
  }
}

TEST_F(CoreRecordsTest, OnlyAMessageMakesACoreError) {
  EXPECT_EQ(QMTClient::handleQMTError({.code = 9}, std::nullopt), std::nullopt);
  EXPECT_THAT(log_.messages(LogLevel::kError), IsEmpty());
  EXPECT_TRUE(log_.contains("Generated new trace ID for error handling"));

  EXPECT_EQ(QMTClient::handleQMTError({bufferOf(bytes_of("late")), 4}, "id"),
            QMTError(QMTErrorCode::kTimeout, "id", "late"));
  EXPECT_THAT(log_.messages(LogLevel::kError), ElementsAre("Error in operation: QMT Error\nlate"));

  for (const GenBuffer unreadable : {bufferOf(bytes_of("\xff")), GenBuffer{nullptr, 3}}) {
    EXPECT_EQ(digestError({unreadable, 101}, "id"), QMTError(QMTErrorCode{101}, "id"));
  }

  // The core's message may quote what a service sent.
  const std::string quoting = "bad reply: \x1b[31m\r\nQMT forged" + std::string(1000, 'a');
  const std::string message = digestError({bufferOf(bytes_of(quoting)), 4}, "id")->message();
  EXPECT_THAT(message, testing::EndsWith("\nbad reply: \\u{1b}[31m\\r\\nQMT forged" +
                                         std::string(kQuotedCharacters - 28, 'a') +
                                         "… (516 more characters)"));
}

TEST_F(CoreRecordsTest, MetadataIsAbsentParsedOrAnError) {
  const auto digest = [](std::string_view text) {
    return digestMetaData(bufferOf(bytes_of(text)), Trace("id"));
  };
  EXPECT_FALSE(digest("").value().has_value());
  EXPECT_EQ(digest(R"({"a":1})").value()->dump(), R"({"a":1})");
  EXPECT_EQ(digest("{").error().code(), 1050);
}

TEST_F(CoreRecordsTest, AnEndResultReachesTheStoreWholeOrNotAtAll) {
  EncryptedStorage store(Uuid::random(), false);
  const auto digest = [&](auto share, auto credential, const std::string& identityId) {
    const CoreResult result(GenWebAuthnEndResult{.client_keys = allocated(share),
                                                 .webauthn_state = allocated("state"),
                                                 .webauthn_credential = allocated(credential)});
    return digestWebAuthn(*result, store, Trace(), identityId);
  };

  EXPECT_EQ(digest("first share", R"({"id":"","rawId":"raw"})", kAlice).value()["id"], "raw");
  EXPECT_EQ(digest("next share", R"({"id":"own","rawId":"raw"})", "").value()["id"], "own");
  for (const char* broken : {"", "{", "[]", "7"}) {
    EXPECT_EQ(digest("lost share", broken, kBob).error().code(), 1050) << broken;
  }
  EXPECT_EQ(text_of(*store.currentKeyset), "next share");
  EXPECT_EQ(text_of(*store.webauthnState), "state");
  EXPECT_EQ(store.webauthnCredentials->at("id"), "own");
  EXPECT_EQ(store.identityId, kAlice);
  EXPECT_FALSE(log_.contains("t share"));
}

// Fills every buffer of the record, whatever its name, so that one added later is not forgotten.
template <class Record>
void expectEveryBufferReleased(std::size_t errorOffset) {
  Record record{};
  std::vector<GenBuffer*> buffers;
  for (std::size_t at = 0; at < sizeof record;
       at += at == errorOffset ? sizeof(GenError) : sizeof(GenBuffer)) {
    buffers.push_back(reinterpret_cast<GenBuffer*>(reinterpret_cast<char*>(&record) + at));
    *buffers.back() = allocated("bytes");
  }
  releaseBuffers(record);
  EXPECT_THAT(buffers, testing::Each(testing::Field(&GenBuffer::data, nullptr)));
}

TEST(CoreBuffersTest, EveryBufferOfAResultIsReleased) {
  using CreateStart = GenWebAuthnCreateStartResult;
  using GetStart = GenWebAuthnGetStartResult;
  expectEveryBufferReleased<CreateStart>(offsetof(CreateStart, error));
  expectEveryBufferReleased<GetStart>(offsetof(GetStart, error));
  expectEveryBufferReleased<GenWebAuthnEndResult>(offsetof(GenWebAuthnEndResult, error));
  expectEveryBufferReleased<GenKeysetResult>(offsetof(GenKeysetResult, error));
  expectEveryBufferReleased<GenSignResult>(offsetof(GenSignResult, error));
}

}  // namespace
}  // namespace qmt::test
