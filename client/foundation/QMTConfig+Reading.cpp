#include <cmath>

#include <qmt/QMTConfig.h>

#include "base/deployment.h"
#include "base/json.h"
#include "base/text.h"
#include "client/foundation/Logger.h"
#include "client/foundation/jsonValues.h"
#include "client/foundation/logValues.h"
#include "client/foundation/texts.h"
#include "client/foundation/transport.h"

namespace qmt {
namespace {

using Text = std::optional<std::string>;

Text textAt(const Json& dictionary, std::string_view key) {
  return QMTTrimmedStringOrNil(json::member(dictionary, key));
}

Text asUrl(const std::string& text) { return hasOnlyUrlCharacters(text) ? Text(text) : Text(); }

std::string hostIn(std::string_view region, std::string_view pattern) {
  return replaced(pattern, deployment::kRegionPlaceholder, region);
}

// The inverse of hostIn for the service's pattern. A port or a path may follow the host.
Text regionOf(std::string_view url) {
  constexpr std::string_view kPattern = deployment::kServiceHostPattern;
  constexpr std::size_t kStart = kPattern.find(deployment::kRegionPlaceholder);
  constexpr auto kSuffix = kPattern.substr(kStart + deployment::kRegionPlaceholder.size());

  const std::size_t end = url.find(kSuffix, kStart + 1);
  if (!url.starts_with(kPattern.substr(0, kStart)) || end == std::string_view::npos) return {};
  const std::string_view region = url.substr(kStart, end - kStart);
  const std::string_view rest = url.substr(end + kSuffix.size());
  if (region.contains('.') || !(rest.empty() || rest.find_first_of(":/") == 0)) return {};
  return std::string(region);
}

// The service's host text when it cannot become the configuration's URL.
Text readHosts(const Json& dictionary, QMTConfig& config) {
  Text region = textAt(dictionary, "region");
  const std::string service =
      QMTNormalizeUrl(textAt(dictionary, "host_url")
                          .value_or(hostIn(region.value_or(std::string(deployment::kDefaultRegion)),
                                           deployment::kServiceHostPattern)));
  if (!region) region = regionOf(service);

  const Text regional = region ? Text(hostIn(*region, deployment::kAuthHostPattern)) : Text();
  const std::string derived = regional.value_or(
      replaced(service, deployment::kServiceHostPrefix, deployment::kAuthHostPrefix));
  const std::string authentication =
      QMTNormalizeUrl(textAt(dictionary, "authentication_host").value_or(derived));
  const std::string rpId =
      textAt(dictionary, "passkey_rp_id").value_or(regional.value_or(authentication));

  // Taken all the same, as the host gave it, but no ceremony can run on it.
  if (!transport::isValidUrl(service)) {
    logger.error(
        "Error parsing config: host_url \"{}\" is not a URL; every enrolment and sign-in will fail "
        "with 1020",
        quotedText(service));
  }
  config.setRegion(region);
  config.setHostUrl(asUrl(service));
  config.setAuthenticationHostUrl(asUrl(authentication));
  config.setPasskeyRpId(rpId.starts_with("https://") ? rpId : "https://" + rpId);
  return config.hostUrl() ? Text() : Text(service);
}

void readIdentifiers(const Json& dictionary, QMTConfig& config) {
  config.setConsumerId(textAt(dictionary, "consumer_id"));
  config.setIdentityId(textAt(dictionary, "identity_id"));
  if (const Text id = textAt(dictionary, "application_id")) config.setApplicationId(id);
  config.setApiKey(textAt(dictionary, "api_key"));
  if (!config.apiKey()) config.setApiKey(config.applicationId());
  config.setApplicationEnvironment(textAt(dictionary, "application_environment"));
}

// A negative value would wrap around to an endless time-out, and so would a non-finite one.
void readTimeout(const Json& dictionary, std::int64_t milliseconds, QMTConfig& config) {
  const Json& value = json::member(dictionary, "request_timeout_ms");
  if (milliseconds < 0 || (value.is_number_float() && !std::isfinite(value.get<double>()))) {
    logger.warn(
        "Warning: request_timeout_ms should be a number of milliseconds, 0 or more. Ignoring "
        "invalid value: {}",
        value);
    return;
  }
  // The setter bounds it.
  config.setRequestTimeoutMS(static_cast<std::uint64_t>(milliseconds));
}

void readNumbers(const Json& dictionary, QMTConfig& config) {
  const auto number = [&](auto key) { return integerValue(json::member(dictionary, key)); };
  if (const Text name = json::text_member(dictionary, "log_level")) {
    config.setLogLevel(logLevelFromString(*name, LogLevel::kDebug));
  } else if (const auto level = number("log_level")) {
    config.setLogLevel(LogLevel{*level});
  }
  if (const auto timeout = number("request_timeout_ms")) readTimeout(dictionary, *timeout, config);
  if (const auto count = number("retry_count")) config.setRetryCount(*count);
  if (const auto code = number("mpc_algorithm")) config.setMpcAlgorithm(MPCAlgorithm{*code});
}

void readFlags(const Json& dictionary, QMTConfig& config) {
  const auto flag = [&](auto key) { return boolValue(json::member(dictionary, key)); };
  config.setPerformNetworkHealthCheck(flag("perform_network_health_check").value_or(false));
  config.setRequiresBiometrics(flag("requires_biometrics").value_or(false));
  config.setDeferRegistrationFinish(flag("defer_registration_finish").value_or(true));
  config.setDeferAuthenticationFinish(flag("defer_authentication_finish").value_or(true));
}

void readDictionaries(const Json& dictionary, QMTConfig& config) {
  const Json& headers = json::member(dictionary, "headers");
  const Json& metadata = json::member(dictionary, "metadata");
  if (dictionary.contains("headers") && !headers.is_object()) {
    // Headers in the wrong shape, a text or a list of pairs, may still hold a key or a cookie.
    logger.warn("Warning: headers should be a dictionary. Ignoring invalid value: {}",
                lengthOfText(headers));
  }
  if (dictionary.contains("metadata") && !metadata.is_object()) {
    logger.warn("Warning: metadata should be a dictionary. Ignoring invalid value: {}", metadata);
  }
  config.setHeaders(headers);
  config.setMetadata(metadata);
}

}  // namespace

std::shared_ptr<QMTConfig> QMTConfig::create(const Json& dictionary) {
  if (dictionary.is_null()) {
    logger.error("Error parsing config: no data");
    return nullptr;
  }
  if (!dictionary.contains("application_id")) {
    logger.error("Error parsing config: missing required field application_id");
    return nullptr;
  }
  auto config = create();
  if (const Text refused = readHosts(dictionary, *config)) {
    config->update([&](Values& values) { values.refusedHostUrl = refused; });
  }
  readIdentifiers(dictionary, *config);
  readNumbers(dictionary, *config);
  readFlags(dictionary, *config);
  readDictionaries(dictionary, *config);
  return config;
}

}  // namespace qmt
