#include <qmt/QMTConfig.h>

#include "base/bytes.h"
#include "base/json.h"
#include "client/foundation/Logger.h"

namespace qmt {
namespace {

std::optional<std::string> compactText(const Json& dictionary) {
  auto text = json::serialize(dictionary);
  if (text) return std::move(*text);
  logger.error("Error serializing config: {}", text.error());
  return std::nullopt;
}

}  // namespace

Json QMTConfig::jsonDictionary() const {
  const auto settings = snapshot();
  Json dictionary;
  const auto ifSet = [&](const char* key, const Text& text) {
    if (text) dictionary[key] = *text;
  };
  const auto ifNotZero = [&](const char* key, auto value) {
    if (value != decltype(value){}) dictionary[key] = value;
  };

  ifSet("region", settings->region);
  ifSet("host_url", settings->hostUrl);
  ifSet("authentication_host", settings->authenticationHostUrl);
  ifSet("api_key", settings->apiKey);
  ifSet("consumer_id", settings->consumerId);
  ifSet("identity_id", settings->identityId);
  ifSet("application_id", settings->applicationId);
  ifNotZero("log_level", settings->logLevel);
  ifSet("application_environment", settings->applicationEnvironment);
  ifNotZero("request_timeout_ms", settings->requestTimeoutMS);
  ifNotZero("retry_count", settings->retryCount);
  ifNotZero("perform_network_health_check", settings->performNetworkHealthCheck);
  ifNotZero("mpc_algorithm", settings->mpcAlgorithm);
  if (!settings->headers.empty()) dictionary["headers"] = settings->headers;
  if (!settings->metadata.empty()) dictionary["metadata"] = settings->metadata;
  ifSet("passkey_rp_id", settings->passkeyRpId);
  ifNotZero("requires_biometrics", settings->requiresBiometrics);
  dictionary["defer_registration_finish"] = settings->deferRegistrationFinish;
  dictionary["defer_authentication_finish"] = settings->deferAuthenticationFinish;
  return dictionary;
}

std::optional<Bytes> QMTConfig::json() const {
  const Text text = jsonString();
  if (!text) return std::nullopt;
  return to_bytes(bytes_of(*text));
}

std::optional<std::string> QMTConfig::jsonString() const { return compactText(jsonDictionary()); }

std::string QMTConfig::description() const {
  Json dictionary = jsonDictionary();
  dictionary.erase("api_key");
  if (const auto headers = dictionary.find("headers"); headers != dictionary.end()) {
    *headers = withValueLengths(*headers);
  }
  return shown(compactText(dictionary));
}

}  // namespace qmt
