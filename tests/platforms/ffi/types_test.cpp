#include "platforms/ffi/core/types.h"

#include "tests/support/ffi/core_fixture.h"

namespace qmt::ffi {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUrl = "https://mpc.example";
constexpr const char* kBadText = "\xff";
constexpr std::string_view kBadTextError = "invalid utf-8 sequence of 1 bytes from index 0";

TEST(HostArgsConversion, TakesEveryField) {
  const char* const odd_and_not_utf8[] = {"key", kBadText, "key"};
  const HostArgs args = must(to_host_args({.host_url = "HTTPS://MPC.example:443",
                                           .authentication_host = "https://auth.example/a/../b",
                                           .origin = "not a URL",
                                           .headers = {nullptr, 5},
                                           .metadata = {odd_and_not_utf8, 3},
                                           .request_timeout_ms = 1500,
                                           .retry_count = 256,
                                           .trace_id = kTraceId}));
  EXPECT_EQ(args.host_url.text(), "https://mpc.example/");
  EXPECT_EQ(args.authentication_host.value().text(), "https://auth.example/b");
  EXPECT_EQ(args.origin, "not a URL");
  EXPECT_FALSE(args.headers || args.metadata);
  EXPECT_EQ(args.request_timeout, 1500ms);
  EXPECT_EQ(args.retry_count, 0);
  EXPECT_EQ(args.trace_id.text(), kTraceId);

  const HostArgs bare = must(to_host_args({.host_url = kUrl}));
  EXPECT_FALSE(bare.authentication_host || bare.origin || bare.request_timeout || bare.retry_count);
  EXPECT_NE(bare.trace_id, must(to_host_args({.host_url = kUrl})).trace_id);

  EXPECT_EQ(
      must(to_host_args({.host_url = kUrl, .request_timeout_ms = 1ull << 63})).request_timeout,
      std::chrono::milliseconds::max());
}

TEST(HostArgsConversion, ReportsTheFirstFault) {
  const char* const with_null[] = {"key", nullptr};
  const std::pair<GenHostArgs, std::string_view> cases[] = {
      {{.origin = kBadText}, "host_url is null"},
      {{.host_url = "", .origin = kBadText}, "relative URL without a base"},
      {{.host_url = kBadText}, kBadTextError},
      {{.host_url = kUrl, .authentication_host = "https://"}, "empty host"},
      {{.host_url = kUrl, .origin = kBadText}, kBadTextError},
      {{.host_url = kUrl, .headers = {with_null, 2}, .trace_id = kBadText}, kBadTextError},
      {{.host_url = kUrl, .headers = {with_null, 2}}, "null element in dictionary"},
      {{.host_url = kUrl, .metadata = {with_null, 2}}, "null element in dictionary"},
  };
  for (const auto& [given, error] : cases) EXPECT_EQ(outcome(to_host_args(given)), error);
}

TEST(CredentialsConversion, NormalizesIdsAndReplacesThoseThatAreNoUuids) {
  std::uint8_t key = 4;
  const GenCredentialsInfo given{.installation_id = "0E2F3F0A6B1C4D5E8F70123456789ABC",
                                 .consumer_id = "urn:uuid:0E2F3F0A-6B1C-4D5E-8F70-123456789ABC",
                                 .application_id = "my app",
                                 .public_key = {&key, 0}};
  const Credentials device = must(to_credentials(given));

  EXPECT_EQ(device.installation_id.text(), kTraceId);
  EXPECT_EQ(device.consumer_id, kTraceId);
  EXPECT_NE(device.application_id, must(to_credentials(given)).application_id);
  EXPECT_EQ(device.description, "");
  EXPECT_FALSE(device.environment || device.public_key);
}

TEST(CredentialsConversion, ReportsTheFirstFault) {
  const std::pair<GenCredentialsInfo, std::string_view> cases[] = {
      {{}, "installation_id is null"},
      {{"", kBadText}, kBadTextError},
      {{"", ""}, "consumer_id is null"},
      {{"", "", ""}, "application_id is null"},
      {{"", "", "", "", kBadText}, kBadTextError},
      {{"", "", "", "", "", {nullptr, 65}}, "Invalid buffer: null pointer with non-zero length"},
  };
  for (const auto& [given, error] : cases) EXPECT_EQ(outcome(to_credentials(given)), error);
}

}  // namespace
}  // namespace qmt::ffi
