#include <qmt/QMTConfig.h>
#include <qmt/platform/Platform.h>

#include "base/utc_time.h"
#include "client/foundation/identifiers.h"
#include "client/foundation/jsonValues.h"
#include "client/foundation/texts.h"

namespace qmt {
namespace {

std::string formatTimestamp(std::chrono::system_clock::time_point time) {
  return UtcTime::from(time).rfc3339_milliseconds();
}

}  // namespace

std::optional<std::string_view> mpcAlgorithmToString(MPCAlgorithm algorithm) {
  using enum MPCAlgorithm;
  switch (algorithm) {
    case kECDSAP256:
      return "ECDSAP256";
    case kRSA2048:
      return "RSA2048";
    case kRSA3072:
      return "RSA3072";
    case kRSA4096:
      return "RSA4096";
    case kAES128ECB:
      return "AES128ECB";
    case kAES128CTR:
      return "AES128CTR";
  }
  return std::nullopt;
}

InvalidConsumerIdException::InvalidConsumerIdException(const std::string& rejected)
    : std::invalid_argument(
          fmt::format("CRITICAL: consumerId must be empty or a valid UUID, got: '{}' - userId "
                      "should never be used as consumerId!",
                      rejected)) {}

QMTConfig::QMTConfig(QMTSettings settings) {
  settings.timestampFormatter = formatTimestamp;
  settings_ = std::make_shared<const QMTSettings>(std::move(settings));
}

std::shared_ptr<QMTConfig> QMTConfig::create() {
  const Uuid applicationId = stringToUUID(platform::device()->mainBundle().identifier);
  return std::shared_ptr<QMTConfig>(new QMTConfig({.applicationId = applicationId.upper_text()}));
}

std::shared_ptr<QMTConfig> QMTConfig::copy() const {
  return std::shared_ptr<QMTConfig>(new QMTConfig(*snapshot()));
}

std::shared_ptr<const QMTSettings> QMTConfig::snapshot() const {
  const std::scoped_lock lock(mutex_);
  return settings_;
}

// Copying and releasing the host's callbacks runs its code, so both happen outside the lock, and a
// change that another one overtook is made again.
void QMTConfig::update(const std::function<void(Values&)>& change) {
  while (true) {
    const auto before = snapshot();
    const auto after = std::make_shared<QMTSettings>(*before);
    change(*after);

    const std::scoped_lock lock(mutex_);
    if (settings_ == before) {
      settings_ = after;
      return;
    }
  }
}

void QMTConfig::setApplicationId(const Text& value) {
  set(&Values::applicationId, upperCaseUuid(value));
}

void QMTConfig::setApiKey(const Text& value) { set(&Values::apiKey, upperCaseUuid(value)); }

void QMTConfig::setHeaders(const Json& value) { set(&Values::headers, objectOrEmpty(value)); }

void QMTConfig::setMetadata(const Json& value) { set(&Values::metadata, objectOrEmpty(value)); }

void QMTConfig::setConsumerId(const Text& value) {
  if (value && !value->empty() && !isUuidText(*value)) throw InvalidConsumerIdException(*value);
  set(&Values::consumerId, value);
}

}  // namespace qmt
