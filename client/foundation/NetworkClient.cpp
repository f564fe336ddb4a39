#include <algorithm>

#include <qmt/NetworkClient.h>
#include <qmt/QMTClient.h>

#include "base/json.h"
#include "base/text.h"
#include "client/foundation/Logger.h"
#include "client/foundation/jsonValues.h"
#include "client/foundation/logValues.h"
#include "client/foundation/transport.h"

namespace qmt {
namespace {

using TraceId = std::optional<std::string>;

std::unexpected<QMTError> failure(QMTErrorCode code, const TraceId& traceId,
                                  const std::string& detail) {
  return std::unexpected(QMTError::errorWithCode(code, traceId, detail));
}

std::string statusDetail(int status, std::string_view body) {
  std::string detail = fmt::format("HTTP {}: {}", status, platform::reasonPhrase(status));
  if (const auto reply = json::parse(body); reply && reply->contains("message")) {
    detail += ": " + shown(json::member(*reply, "message"));
  }
  return detail;
}

Result<Json> readReply(const platform::Result<platform::HttpResponse>& response,
                       const TraceId& traceId) {
  if (!response) {
    logger.error("Network error: {}", response.error().description);
    return failure(QMTErrorCode::kServerUnreachable, traceId, response.error().description);
  }
  logger.debug("HTTP Status Code: {}", response->status);
  if (!response->body) {
    logger.error("Empty response data");
    return failure(QMTErrorCode::kServerUnreachable, traceId, "Empty response");
  }
  logger.debug("Raw response: {}", characterCount(*response->body));

  if (response->status < 200 || response->status >= 300) {
    const std::string detail = statusDetail(response->status, *response->body);
    logger.error("HTTP error: {}", detail);
    return failure(QMTErrorCode::kServerUnreachable, traceId, detail);
  }
  auto reply = parseDocument(*response->body);
  if (!reply) {
    logger.error("JSON parsing failed: {}", quotedText(reply.error()));
    return failure(QMTErrorCode::kJSONParsing, traceId, "JSON parsing failed");
  }
  logger.debug("Parsed JSON response: {}", LengthOf{*reply});
  return std::move(*reply);
}

// The host's own header fields appear by name and length alone, as "Authorization" does; a field
// that replaced one of the library's counts as the host's.
Json shownHeaders(const platform::HttpRequest& request, const Json& custom) {
  Json shown = transport::loggableHeaders(request);
  for (auto& [name, value] : shown.items()) {
    const bool hosts = std::ranges::any_of(custom.items(), [&](const auto& field) {
      return ascii_lower(field.key()) == ascii_lower(name);
    });
    if (hosts) value = lengthOfText(value);
  }
  return shown;
}

void addHeaders(platform::HttpRequest& request, const Json& custom, const TraceId& traceId) {
  request.setHeader("X-SDK-Version", QMTClient::sdkVersion());
  for (const auto& [name, value] : custom.items()) {
    if (auto text = stringValue(value)) request.setHeader(name, std::move(*text));
  }
  if (traceId) request.setHeader("X-Trace-ID", *traceId);
  logger.debug("HTTP Headers: {}", shownHeaders(request, custom));
}

}  // namespace

std::shared_ptr<NetworkClient> NetworkClient::create(std::string baseURL, std::string apiKey,
                                                     Session session) {
  return std::shared_ptr<NetworkClient>(
      new NetworkClient({std::move(baseURL), std::move(apiKey), std::move(session)}));
}

void NetworkClient::makePostRequest(const std::string& endpoint, std::optional<Json> body,
                                    TraceId traceId, JSONCompletion completion) const {
  makeRequestInternal("POST", endpoint, std::move(body), std::move(traceId), std::move(completion));
}

void NetworkClient::makePutRequest(const std::string& endpoint, std::optional<Json> body,
                                   TraceId traceId, JSONCompletion completion) const {
  makeRequestInternal("PUT", endpoint, std::move(body), std::move(traceId), std::move(completion));
}

void NetworkClient::makeGetRequest(const std::string& endpoint, TraceId traceId,
                                   JSONCompletion completion) const {
  makeRequestInternal("GET", endpoint, std::nullopt, std::move(traceId), std::move(completion));
}

void NetworkClient::makeDeleteRequest(const std::string& endpoint, TraceId traceId,
                                      JSONCompletion completion) const {
  makeRequestInternal("DELETE", endpoint, std::nullopt, std::move(traceId), std::move(completion));
}

void NetworkClient::makeRequestInternal(std::string method, const std::string& endpoint,
                                        std::optional<Json> body, TraceId traceId,
                                        JSONCompletion completion) const {
  const Properties current = properties();
  if (body && body->is_object() && !body->contains("metadata") && !current.metadata.empty()) {
    (*body)["metadata"] = current.metadata;
  }
  const std::string url = current.baseURL + "/" + endpoint;
  logger.debug("Making {} request to: {}", method, url);
  if (body) logger.debug("Request body:\n{}", LengthOf{*body});
  if (traceId) logger.debug("Trace ID: {}", *traceId);

  const auto refuse = [&](QMTErrorCode code, const std::string& detail) {
    transport::complete(completion, failure(code, traceId, detail));
  };
  if (!transport::isValidUrl(url)) {
    logger.error("Invalid URL: {}", url);
    return refuse(QMTErrorCode::kServerUnreachable, "Invalid URL");
  }
  auto request = transport::jsonRequest(std::move(method), url, current.apiKey);
  request.timeout = transport::timeoutOf(current.requestTimeout);
  addHeaders(request, current.customHeaders, traceId);
  if (body) {
    auto text = json::serialize(*body);
    if (!text) {
      logger.error("JSON serialization failed: {}", text.error());
      return refuse(QMTErrorCode::kJSONSerialization, "JSON Serialization Error");
    }
    request.body = std::move(*text);
  }
  transport::send(
      transport::orDefault(current.session), std::move(request),
      [traceId = std::move(traceId)](const auto& response) { return readReply(response, traceId); },
      std::move(completion));
}

NetworkClient::Properties NetworkClient::properties() const {
  const std::scoped_lock lock(mutex_);
  return properties_;
}

// Swaps, so that a host's session is released outside the lock.
template <class T>
void NetworkClient::set(T Properties::* field, T value) {
  const std::scoped_lock lock(mutex_);
  std::swap(properties_.*field, value);
}

std::string NetworkClient::baseURL() const { return properties().baseURL; }
std::string NetworkClient::apiKey() const { return properties().apiKey; }
NetworkClient::Seconds NetworkClient::requestTimeout() const { return properties().requestTimeout; }
Json NetworkClient::customHeaders() const { return properties().customHeaders; }
Json NetworkClient::metadata() const { return properties().metadata; }
NetworkClient::Session NetworkClient::session() const {
  return transport::orDefault(properties().session);
}

void NetworkClient::setBaseURL(std::string url) { set(&Properties::baseURL, std::move(url)); }
void NetworkClient::setApiKey(std::string apiKey) { set(&Properties::apiKey, std::move(apiKey)); }
void NetworkClient::setSession(Session session) { set(&Properties::session, std::move(session)); }
void NetworkClient::setRequestTimeout(Seconds timeout) {
  set(&Properties::requestTimeout, timeout);
}
void NetworkClient::setCustomHeaders(const Json& headers) {
  set(&Properties::customHeaders, objectOrEmpty(headers));
}
void NetworkClient::setMetadata(const Json& metadata) {
  set(&Properties::metadata, objectOrEmpty(metadata));
}

}  // namespace qmt
