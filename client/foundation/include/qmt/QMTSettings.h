#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/LogLevel.h>
#include <qmt/export.h>
#include <qmt/json.h>

namespace qmt {

// The key algorithm of CryptoClient's operations.
enum class MPCAlgorithm : std::int64_t {
  kECDSAP256 = 16,
  kRSA2048 = 32,
  kRSA3072 = 33,
  kRSA4096 = 34,
  kAES128ECB = 48,
  kAES128CTR = 49,
};

// "ECDSAP256" and so on; nothing for a number that is no algorithm.
QMT_API std::optional<std::string_view> mpcAlgorithmToString(MPCAlgorithm algorithm);

using TimestampFormatter = std::function<std::string(std::chrono::system_clock::time_point)>;

// The values of a QMTConfig at one moment.
struct QMTSettings {
  // For the host's own use: writes "2024-05-06T07:08:09.000Z", as the log does.
  TimestampFormatter timestampFormatter;

  // Stored, and otherwise unused.
  bool performNetworkHealthCheck = false;
  // Puts the stored key share and every two-party authentication behind the owner's presence.
  bool requiresBiometrics = false;
  // Leaves the relying party's registration finish to the host's server.
  bool deferRegistrationFinish = false;
  // Stored, and otherwise unused.
  bool deferAuthenticationFinish = false;

  // Base URLs of the two-party service and of the relying party. The first is part of the storage
  // identifier exactly as it is written here.
  std::optional<std::string> hostUrl;
  std::optional<std::string> authenticationHostUrl;
  // Only selects the hosts while a dictionary is read.
  std::optional<std::string> region;

  // Upper-case UUID texts. The application id derives from the bundle id until it is set; the API
  // key is the bearer token for both services.
  std::optional<std::string> applicationId;
  std::optional<std::string> apiKey;

  std::uint64_t requestTimeoutMS = 30000;
  // Passed to the core; the transports never retry.
  std::uint64_t retryCount = 0;
  // Part of both storage identifiers.
  std::optional<std::string> applicationEnvironment;
  // Objects: extra header fields and body metadata of requests to the relying party.
  Json headers = Json::object();
  Json metadata = Json::object();

  // Empty or a UUID text: the identity under which the device's key and store live.
  std::optional<std::string> consumerId;
  // The identity id known to the relying party.
  std::optional<std::string> identityId;
  // The relying-party id of passkeys, and the origin of two-party credentials.
  std::optional<std::string> passkeyRpId;
  // The access group of the keychain item behind the installation id.
  std::optional<std::string> keychainGroup;

  MPCAlgorithm mpcAlgorithm = MPCAlgorithm::kECDSAP256;

  // Both become process-wide when a client is configured.
  LogLevel logLevel = LogLevel::kInfo;
  LogFunction logFunction;

  // A "host_url" of a dictionary that could not become `hostUrl`, kept only so that a ceremony can
  // say why it cannot run. Setting `hostUrl` clears it. Last, so that the members before it stay
  // where hosts built against earlier headers look for them.
  std::optional<std::string> refusedHostUrl;
};

}  // namespace qmt
