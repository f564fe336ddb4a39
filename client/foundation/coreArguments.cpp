// The two argument records that recur in calls of the core.
#include <algorithm>

#include <qmt/platform/Platform.h>

#include "base/base64.h"
#include "client/foundation/QMTCredentialsArgs.h"
#include "client/foundation/QMTHostArgs.h"
#include "client/foundation/Trace.h"
#include "client/foundation/coreBuffers.h"
#include "client/foundation/jsonValues.h"

namespace qmt {
namespace {

const char* textOrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

Json jsonOrNull(const std::string& text) { return text.empty() ? Json() : Json(text); }

std::string describe(const Json& record) {
  return toJSONString(record).value_or(R"({ "error": "failed to serialize json" })");
}

std::shared_ptr<MarshalledDictionary> marshalMerged(const Json& configured, const Json& perCall) {
  Json merged = objectOrEmpty(configured);
  merged.update(objectOrEmpty(perCall));
  return std::make_shared<MarshalledDictionary>(merged);
}

// The core counts the other way: from 0 for errors to 4 for trace data.
std::int32_t coreLogLevel(LogLevel configured, const Trace& trace) {
  const LogLevel level = configured == LogLevel::kTrace ? configured : Logger::threshold();
  if (level == LogLevel::kTrace) trace.debug("Enabling trace data collection in the core");
  return static_cast<std::int32_t>(
      std::to_underlying(LogLevel::kError) -
      std::to_underlying(std::clamp(level, LogLevel::kTrace, LogLevel::kError)));
}

}  // namespace

QMTHostArgs::QMTHostArgs(const QMTSettings& settings, const Json& headers,
                         std::optional<std::string> traceId, const Json& metadata)
    : hostUrl_(settings.hostUrl.value_or("")),
      authenticationHost_(settings.authenticationHostUrl.value_or("")),
      origin_(settings.passkeyRpId.value_or("")),
      traceId_(Trace(std::move(traceId)).id()),
      headers_(marshalMerged(settings.headers, headers)),
      metadata_(marshalMerged(settings.metadata, metadata)),
      requestTimeoutMS_(settings.requestTimeoutMS),
      retryCount_(settings.retryCount),
      logLevel_(coreLogLevel(settings.logLevel, Trace(traceId_))) {}

GenHostArgs QMTHostArgs::data() const& {
  return {.host_url = textOrNull(hostUrl_),
          .authentication_host = textOrNull(authenticationHost_),
          .origin = textOrNull(origin_),
          .headers = headers_->data(),
          .metadata = metadata_->data(),
          .request_timeout_ms = requestTimeoutMS_,
          .retry_count = retryCount_,
          .trace_id = traceId_.c_str(),
          .log_level = logLevel_};
}

Json QMTHostArgs::json() const {
  Json record = {{"host_url", jsonOrNull(hostUrl_)},
                 {"trace_id", traceId_},
                 {"request_timeout_ms", requestTimeoutMS_},
                 {"retry_count", retryCount_},
                 {"log_level", logLevel_}};
  if (!authenticationHost_.empty()) record["authentication_host"] = authenticationHost_;
  if (!origin_.empty()) record["origin"] = origin_;
  return record;
}

std::string QMTHostArgs::description() const { return describe(json()); }

QMTCredentialsArgs::QMTCredentialsArgs(const QMTSettings& settings,
                                       const std::optional<Uuid>& installationId,
                                       std::optional<Bytes> publicKeyBytes)
    : installationId_(installationId ? installationId->upper_text() : ""),
      description_(deviceName()),
      consumerId_(settings.consumerId.value_or("")),
      applicationId_(settings.applicationId.value_or("")),
      environment_(settings.applicationEnvironment.value_or("")),
      publicKey_(std::move(publicKeyBytes).value_or(Bytes())) {
  logger.debug("[QMTCredentialsArgs] Creating credentials with installationId: {}", installationId);
}

GenCredentialsInfo QMTCredentialsArgs::data() const& {
  return {.installation_id = textOrNull(installationId_),
          .description = description_.c_str(),
          .consumer_id = textOrNull(consumerId_),
          .application_id = textOrNull(applicationId_),
          .environment = textOrNull(environment_),
          .public_key = bufferOf(publicKey_)};
}

std::string QMTCredentialsArgs::deviceName() { return "Apple " + platform::device()->model(); }

Json QMTCredentialsArgs::json() const {
  return {{"installation_id", jsonOrNull(installationId_)},
          {"description", description_},
          {"consumer_id", consumerId_},
          {"application_id", jsonOrNull(applicationId_)},
          {"application_environment", jsonOrNull(environment_)},
          {"environment", jsonOrNull(environment_)},
          {"public_key", jsonOrNull(base64::encode(publicKey_))}};
}

std::string QMTCredentialsArgs::description() const {
  return replaced(describe(json()), "/", "\\/");
}

}  // namespace qmt
