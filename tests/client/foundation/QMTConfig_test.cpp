#include <thread>

#include <qmt/QMTConfig.h>

#include "base/deployment.h"
#include "base/json.h"
#include "client/foundation/texts.h"
#include "tests/client/foundation/ClientTest.h"

namespace qmt::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr const char* kApplication = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr const char* kDerivedApplication = "C15947D8-AE25-4989-8F0A-0BA5D5FB9C43";

class ConfigTest : public ClientTest {
 protected:
  static std::shared_ptr<QMTConfig> read(const std::string& members) {
    Json dictionary = {{"application_id", kApplication}};
    dictionary.update(Json::parse("{" + members + "}"));
    return QMTConfig::create(dictionary);
  }
};

std::string serviceIn(std::string_view region) {
  return replaced(deployment::kServiceHostPattern, "{region}", region);
}
std::string authIn(std::string_view region) {
  return replaced(deployment::kAuthHostPattern, "{region}", region);
}

TEST_F(ConfigTest, DefaultsNameNoHostAndDeriveTheApplicationIdFromTheBundle) {
  const auto config = QMTConfig::create();
  EXPECT_EQ(config->jsonDictionary(), (Json{{"application_id", kDerivedApplication},
                                            {"log_level", 1},
                                            {"request_timeout_ms", 30000},
                                            {"mpc_algorithm", 16},
                                            {"defer_registration_finish", false},
                                            {"defer_authentication_finish", false}}));
  EXPECT_EQ(config->timestampFormatter()({}), "1970-01-01T00:00:00.000Z");
}

TEST_F(ConfigTest, ADictionaryNeedsAnApplicationId) {
  EXPECT_FALSE(QMTConfig::create(Json()));
  EXPECT_FALSE(QMTConfig::create({{"region", "us"}}));
  EXPECT_THAT(log_.messages(LogLevel::kError),
              ElementsAre("Error parsing config: no data",
                          "Error parsing config: missing required field application_id"));
  EXPECT_FALSE(QMTConfig::create(Json::array({"application_id"})));
}

TEST_F(ConfigTest, HostsThatAreNotGivenAreDerived) {
  const std::string home(deployment::kDefaultRegion);
  const std::string own = fmt::format("https://{}own.test", deployment::kServiceHostPrefix);
  const std::string ownAuth = fmt::format("https://{}own.test", deployment::kAuthHostPrefix);
  const auto host = [](const std::string& url) { return R"("host_url":")" + url + '"'; };
  struct Case {
    std::string members;
    std::optional<std::string> region, service, auth, rpId;
  };
  for (const Case& c : std::vector<Case>{
           {"", home, serviceIn(home), authIn(home), authIn(home)},
           {R"("host_url":7,"region":null)", home, serviceIn(home), authIn(home), authIn(home)},
           {R"("region":"\u00a0 us\n")", "us", serviceIn("us"), authIn("us"), authIn("us")},
           {host(serviceIn("ap") + "/v2//"), "ap", serviceIn("ap") + "/v2", authIn("ap"),
            authIn("ap")},
           {host(own + "///"), {}, own, ownAuth, ownAuth},
           {host("http://localhost:1"),
            {},
            "http://localhost:1",
            "http://localhost:1",
            "https://http://localhost:1"},
           {host("https://a b"), {}, {}, {}, "https://a b"},
           {R"("region":"us","authentication_host":"https://rp.test/")", "us", serviceIn("us"),
            "https://rp.test", authIn("us")},
           {host(own) + R"(,"passkey_rp_id":"rp.test")", {}, own, ownAuth, "https://rp.test"},
           {host(own) + R"(,"passkey_rp_id":" ")", {}, own, ownAuth, "https://"},
       }) {
    SCOPED_TRACE(c.members);
    const auto config = read(c.members);
    EXPECT_EQ(config->region(), c.region);
    EXPECT_EQ(config->hostUrl(), c.service);
    EXPECT_EQ(config->authenticationHostUrl(), c.auth);
    EXPECT_EQ(config->passkeyRpId(), c.rpId);
  }
  for (const std::string& lookalike :
       {serviceIn("us") + ".test", serviceIn("a.b"), serviceIn("")}) {
    EXPECT_EQ(read(host(lookalike))->region(), std::nullopt) << lookalike;
  }
}

// The configuration is still made, but the host hears of the mistake when it makes it, and not
// only from the first enrolment.
TEST_F(ConfigTest, AHostUrlThatIsNoUrlIsReportedWhenItIsRead) {
  for (const char* members :
       {R"("host_url":"")", R"("host_url":" \t")", R"("host_url":"not a url")",
        R"("host_url":"mpc.own.test")", R"("region":"e u")"}) {
    log_.clear();
    EXPECT_TRUE(read(members)) << members;
    EXPECT_THAT(log_.messages(LogLevel::kError),
                ElementsAre(testing::AllOf(HasSubstr("host_url"), HasSubstr("is not a URL"),
                                           HasSubstr("1020"))))
        << members;
  }
  for (const char* members : {"", R"("host_url":null)", R"("host_url":"http://localhost:1/")"}) {
    log_.clear();
    read(members);
    EXPECT_THAT(log_.messages(LogLevel::kError), testing::IsEmpty()) << members;
  }
}

TEST_F(ConfigTest, ValuesAreReadLeniently) {
  struct Case {
    std::string members, key;
    Json written;  // null when the key is left out
  };
  for (const Case& c : std::vector<Case>{
           {"", "api_key", kApplication},
           {R"("api_key":"nonsense")", "api_key", kApplication},
           {R"("api_key":" 16fd2706-8baf-433b-82eb-8c7fada847da ")", "api_key", kBob},
           {R"("application_id":"nonsense")", "application_id", {}},
           {R"("application_id":"nonsense")", "api_key", {}},
           {R"("application_id":7)", "application_id", kDerivedApplication},
           {R"("consumer_id":" ")", "consumer_id", ""},
           {R"("log_level":"wARNing")", "log_level", 2},
           {R"("log_level":"trace")", "log_level", -1},
           {R"("log_level":"3")", "log_level", {}},
           {R"("log_level":3)", "log_level", 3},
           {R"("log_level":[])", "log_level", 1},
           {R"("request_timeout_ms":" 1500 ms")", "request_timeout_ms", 1500},
           {R"("request_timeout_ms":null)", "request_timeout_ms", 30000},
           {R"("request_timeout_ms":1e300)", "request_timeout_ms", 600000},
           {R"("request_timeout_ms":600001)", "request_timeout_ms", 600000},
           {R"("request_timeout_ms":-5)", "request_timeout_ms", 30000},
           {R"("request_timeout_ms":"-1")", "request_timeout_ms", 30000},
           {R"("retry_count":2.9)", "retry_count", 2},
           {R"("mpc_algorithm":17)", "mpc_algorithm", 17},
           {R"("requires_biometrics":"YES")", "requires_biometrics", true},
           {R"("requires_biometrics":"1")", "requires_biometrics", true},
           {R"("requires_biometrics":"not yet")", "requires_biometrics", {}},
           {"", "defer_registration_finish", true},
           {R"("defer_registration_finish":0)", "defer_authentication_finish", true},
           {R"("defer_registration_finish":0)", "defer_registration_finish", false},
           {R"("headers":"text")", "headers", {}},
       }) {
    EXPECT_EQ(json::member(read(c.members)->jsonDictionary(), c.key), c.written) << c.members;
  }
  constexpr std::string_view kBadTimeout =
      "Warning: request_timeout_ms should be a number of milliseconds, 0 or more. Ignoring "
      "invalid value: ";
  EXPECT_THAT(log_.messages(),
              ElementsAre(fmt::format("{}-5", kBadTimeout), fmt::format("{}-1", kBadTimeout),
                          "Warning: headers should be a dictionary. Ignoring invalid value: 4"));

  auto config =
      QMTConfig::create({{"application_id", kApplication},
                         {"request_timeout_ms", std::numeric_limits<double>::infinity()}});
  EXPECT_EQ(config->requestTimeoutMS(), 30000);

  // A value that is set keeps to the dictionary's bound.
  for (const std::uint64_t set : {std::uint64_t{600'001}, UINT64_MAX}) {
    config->setRequestTimeoutMS(set);
    EXPECT_EQ(config->requestTimeoutMS(), 600'000) << set;
  }
  config->setRequestTimeoutMS(599'999);
  EXPECT_EQ(config->requestTimeoutMS(), 599'999);
}

TEST_F(ConfigTest, AFullDictionaryIsWrittenAsItWasRead) {
  const Json full = Json::parse(R"({
    "region": "us", "host_url": "https://a.test/x", "authentication_host": "https://b.test",
    "api_key": "16FD2706-8BAF-433B-82EB-8C7FADA847DA",
    "consumer_id": "7c9e6679-7425-40de-944b-e07fc1f90ae7", "identity_id": "someone",
    "application_id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "log_level": 4,
    "application_environment": "staging", "request_timeout_ms": 5, "retry_count": 2,
    "perform_network_health_check": true, "mpc_algorithm": 32, "headers": {"A": "b"},
    "metadata": {"c": [1]}, "passkey_rp_id": "https://c.test", "requires_biometrics": true,
    "defer_registration_finish": true, "defer_authentication_finish": false})");
  const auto config = QMTConfig::create(full);
  EXPECT_EQ(config->jsonString(), full.dump());
  EXPECT_EQ(Json::parse(*config->json()), full);

  config->setRegion("\xff");
  EXPECT_EQ(config->json(), std::nullopt);
  EXPECT_TRUE(log_.contains("Error serializing config: "));
}

TEST_F(ConfigTest, AConsumerIdThatIsNoUuidIsRefused) {
  const auto config = configFor(kAlice);
  EXPECT_THAT([&] { config->setConsumerId("alice"); },
              testing::ThrowsMessage<InvalidConsumerIdException>(
                  "CRITICAL: consumerId must be empty or a valid UUID, got: 'alice' - userId "
                  "should never be used as consumerId!"));
  EXPECT_THROW(config->setConsumerId(replaced(kAlice, "-", "")), InvalidConsumerIdException);
  EXPECT_EQ(config->consumerId(), kAlice);
  EXPECT_THROW(read(R"("consumer_id":"alice")"), InvalidConsumerIdException);
}

TEST_F(ConfigTest, NothingThatIsLoggedShowsACredential) {
  const auto config =
      read(R"("headers":{"authoriZation":"Bearer secret","X-Gateway-Key":"gw-secret"})");
  config->setApiKey(kBob);
  EXPECT_THAT(config->description(), HasSubstr(R"({"authoriZation":13,"X-Gateway-Key":9})"));
  EXPECT_THAT(config->description(), Not(HasSubstr("secret")));
  EXPECT_THAT(config->description(), Not(HasSubstr(kBob)));
  EXPECT_EQ(config->headers()["authoriZation"], "Bearer secret");

  read(R"("headers":[["Authorization","Bearer secret"]])");
  read(R"("headers":[["X-Gateway-Key","gw-secret"]])");
  EXPECT_TRUE(log_.contains("headers should be a dictionary"));
  EXPECT_FALSE(log_.contains("secret"));
}

TEST_F(ConfigTest, CopiesAndSnapshotsDoNotFollowChanges) {
  const auto config = configFor(kAlice);
  config->setKeychainGroup("group");
  const auto copy = config->copy();
  const auto snapshot = config->snapshot();
  config->setConsumerId(kBob);
  EXPECT_EQ(copy->consumerId(), kAlice);
  EXPECT_EQ(copy->keychainGroup(), "group");
  EXPECT_EQ(snapshot->consumerId, kAlice);
}

TEST_F(ConfigTest, ChangesFromSeveralThreadsAreAllKept) {
  constexpr std::uint64_t kRounds = 2000;
  const auto config = QMTConfig::create();
  config->setRequestTimeoutMS(0);
  std::thread other([&] {
    for (auto i = kRounds; i > 0; --i) config->setRetryCount(config->retryCount() + 1);
  });
  for (auto i = kRounds; i > 0; --i) config->setRequestTimeoutMS(config->requestTimeoutMS() + 1);
  other.join();
  EXPECT_EQ(config->retryCount(), kRounds);
  EXPECT_EQ(config->requestTimeoutMS(), kRounds);
}

TEST(ConfigNames, NumbersOutsideTheTablesHaveNone) {
  EXPECT_EQ(logLevelToString(LogLevel{-1}), "Trace");
  EXPECT_EQ(logLevelToString(LogLevel{5}), std::nullopt);
  EXPECT_EQ(mpcAlgorithmToString(MPCAlgorithm{49}), "AES128CTR");
  EXPECT_EQ(mpcAlgorithmToString(MPCAlgorithm{17}), std::nullopt);
}

}  // namespace
}  // namespace qmt::test
