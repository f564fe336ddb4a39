#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <qmt/QMTSettings.h>
#include <qmt/bytes.h>
#include <qmt/export.h>
#include <qmt/json.h>

namespace qmt {

// Thrown for a consumer id that is neither empty nor a UUID text.
class QMT_API InvalidConsumerIdException : public std::invalid_argument {
 public:
  explicit InvalidConsumerIdException(const std::string& rejected);
};

// The whole configuration of a family of clients; QMTSettings says what each value means. Clients
// and their services share the object that they are given, so all of them see a later change.
// Any thread may read and change it.
class QMT_API QMTConfig {
  using Text = std::optional<std::string>;
  using Values = QMTSettings;

 public:
  // The longest request time-out, ten minutes, so that a stalled service cannot hold a ceremony
  // for days. A longer one, set or read, becomes this one.
  static constexpr std::uint64_t kLongestRequestTimeoutMS = 600'000;

  // The defaults, which name no host. Install a platform of your own first: the application id
  // derives from its bundle id.
  static std::shared_ptr<QMTConfig> create();

  // Reads an object with the snake-case keys of `jsonDictionary`. Only "application_id" is
  // required: without it the reason is logged and the result is null. Hosts and the passkey
  // relying-party id that are not given follow from the region, the API key defaults to the
  // application id, and both finishes are deferred unless the object says otherwise.
  // Throws InvalidConsumerIdException.
  static std::shared_ptr<QMTConfig> create(const Json& dictionary);

  // An independent configuration with the same values and the default timestamp formatter.
  std::shared_ptr<QMTConfig> copy() const;

  // All values as they are now, for the price of a pointer; later changes do not show in it.
  std::shared_ptr<const QMTSettings> snapshot() const;

  // The dictionary form, API key included. It leaves out the keychain group, the callbacks and
  // whatever is absent, empty or zero.
  Json jsonDictionary() const;
  // The same as compact JSON; nothing if a value cannot be written.
  std::optional<Bytes> json() const;
  Text jsonString() const;
  // `jsonString` for a log: no API key, and only the length of an "Authorization" header.
  std::string description() const;

  TimestampFormatter timestampFormatter() const { return snapshot()->timestampFormatter; }
  bool performNetworkHealthCheck() const { return snapshot()->performNetworkHealthCheck; }
  bool requiresBiometrics() const { return snapshot()->requiresBiometrics; }
  bool deferRegistrationFinish() const { return snapshot()->deferRegistrationFinish; }
  bool deferAuthenticationFinish() const { return snapshot()->deferAuthenticationFinish; }
  Text hostUrl() const { return snapshot()->hostUrl; }
  Text authenticationHostUrl() const { return snapshot()->authenticationHostUrl; }
  Text region() const { return snapshot()->region; }
  Text applicationId() const { return snapshot()->applicationId; }
  Text apiKey() const { return snapshot()->apiKey; }
  std::uint64_t requestTimeoutMS() const { return snapshot()->requestTimeoutMS; }
  std::uint64_t retryCount() const { return snapshot()->retryCount; }
  Text applicationEnvironment() const { return snapshot()->applicationEnvironment; }
  Json headers() const { return snapshot()->headers; }
  Json metadata() const { return snapshot()->metadata; }
  Text consumerId() const { return snapshot()->consumerId; }
  Text identityId() const { return snapshot()->identityId; }
  Text passkeyRpId() const { return snapshot()->passkeyRpId; }
  Text keychainGroup() const { return snapshot()->keychainGroup; }
  MPCAlgorithm mpcAlgorithm() const { return snapshot()->mpcAlgorithm; }
  LogLevel logLevel() const { return snapshot()->logLevel; }
  LogFunction logFunction() const { return snapshot()->logFunction; }

  void setTimestampFormatter(const TimestampFormatter& value) {
    set(&Values::timestampFormatter, value);
  }
  void setPerformNetworkHealthCheck(bool value) { set(&Values::performNetworkHealthCheck, value); }
  void setRequiresBiometrics(bool value) { set(&Values::requiresBiometrics, value); }
  void setDeferRegistrationFinish(bool value) { set(&Values::deferRegistrationFinish, value); }
  void setDeferAuthenticationFinish(bool value) { set(&Values::deferAuthenticationFinish, value); }
  void setHostUrl(const Text& value) {
    update([&](Values& values) {
      values.hostUrl = value;
      values.refusedHostUrl.reset();
    });
  }
  void setAuthenticationHostUrl(const Text& value) { set(&Values::authenticationHostUrl, value); }
  void setRegion(const Text& value) { set(&Values::region, value); }
  void setRequestTimeoutMS(std::uint64_t value) {
    set(&Values::requestTimeoutMS, std::min(value, kLongestRequestTimeoutMS));
  }
  void setRetryCount(std::uint64_t value) { set(&Values::retryCount, value); }
  void setApplicationEnvironment(const Text& value) { set(&Values::applicationEnvironment, value); }
  void setIdentityId(const Text& value) { set(&Values::identityId, value); }
  void setPasskeyRpId(const Text& value) { set(&Values::passkeyRpId, value); }
  void setKeychainGroup(const Text& value) { set(&Values::keychainGroup, value); }
  void setMpcAlgorithm(MPCAlgorithm value) { set(&Values::mpcAlgorithm, value); }
  void setLogLevel(LogLevel value) { set(&Values::logLevel, value); }
  void setLogFunction(const LogFunction& value) { set(&Values::logFunction, value); }

  // A text that is no hyphenated UUID leaves the value absent.
  void setApplicationId(const Text& value);
  void setApiKey(const Text& value);
  // Anything but an object leaves the value empty.
  void setHeaders(const Json& value);
  void setMetadata(const Json& value);
  // Throws InvalidConsumerIdException, and then keeps the old value.
  void setConsumerId(const Text& value);

 private:
  explicit QMTConfig(QMTSettings settings);

  template <class T>
  void set(T Values::* field, const T& value) {
    update([&](Values& values) { values.*field = value; });
  }
  void update(const std::function<void(Values&)>& change);

  mutable std::mutex mutex_;
  std::shared_ptr<const QMTSettings> settings_;
};

}  // namespace qmt
