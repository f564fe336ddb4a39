#include <qmt/MPCNetworkClient.h>
#include <qmt/QMTClient.h>

#include "base/json.h"
#include "base/text.h"
#include "client/foundation/Trace.h"
#include "client/foundation/jsonValues.h"
#include "client/foundation/transport.h"

namespace qmt {
namespace {

std::shared_ptr<const QMTSettings> settingsOf(const std::shared_ptr<QMTConfig>& config) {
  return config ? config->snapshot() : std::make_shared<QMTSettings>();
}

// The endpoint extends the host's path, so it goes before a query.
std::string roundUrl(std::string_view host) {
  const auto pathEnd = std::min(host.find_first_of("?#"), host.size());
  return fmt::format("{}/api/mpc_round{}", QMTNormalizeUrl(host.substr(0, pathEnd)),
                     host.substr(pathEnd));
}

Result<platform::HttpRequest> makeRequest(const QMTSettings& settings, const Json& roundRequest,
                                          const Trace& trace) {
  const std::string host = QMT_TRY(transport::serviceHost(settings, trace));
  auto body = json::serialize(roundRequest);
  if (!body) {
    return trace.fail(QMTErrorCode::kJSONSerialization, "Failed to serialize MPC request: {}",
                      body.error());
  }
  auto request = transport::jsonRequest("POST", roundUrl(host), settings.apiKey.value_or(""));
  request.setHeader("X-Trace-ID", trace.id());
  request.setHeader("X-SDK-Version", QMTClient::sdkVersion());
  request.body = std::move(*body);
  return request;
}

// The body is sealed to the service, and so may be shown.
void logRequest(const platform::HttpRequest& request) {
  if (!Logger::enabled(LogLevel::kDebug)) return;
  logger.debug("[HTTP] === MPC Request ===");
  logger.debug("[HTTP] URL: {}", request.url);
  logger.debug("[HTTP] Method: {}", request.method);
  logger.debug("[HTTP] Request Headers:");
  const Json headers = transport::loggableHeaders(request);
  for (const auto& [name, value] : headers.items()) {
    logger.debug("[HTTP] Header - {}: {}", name, value);
  }
  logger.debug("[HTTP] Request Body: {}", *request.body);
  logger.debug("[HTTP] Request Body Size: {} characters", characterCount(*request.body));
}

void logResponse(const platform::HttpResponse& response) {
  if (!Logger::enabled(LogLevel::kDebug)) return;
  logger.debug("[HTTP] === MPC Response ===");
  logger.debug("[HTTP] Response Code: {}", response.status);
  logger.debug("[HTTP] Response Message: {}", platform::reasonPhrase(response.status));
  logger.debug("[HTTP] Response Headers:");
  for (const auto& [name, value] : response.headers) {
    logger.debug("[HTTP] - {}: {}", quotedText(name), quotedText(value));
  }
  if (response.body && check_utf8(*response.body)) {
    logger.debug("[HTTP] Response Body Size: {} characters", characterCount(*response.body));
  }
}

QMTError readRefusal(int status, const std::string& body, const Trace& trace) {
  logger.error("[{}] MPC round HTTP error: {}", trace.id(), status);
  std::string reason;
  if (const auto reply = json::parse(body); reply && reply->is_object()) {
    // In compact form: the reply is the service's, and its text must stay on one line.
    logger.error("[{}] Server error response: {}", trace.id(),
                 toJSONString(*reply) ? shown(*reply) : quotedText(body));
    const char* member = reply->contains("error") ? "error" : "message";
    if (reply->contains(member)) reason = ": " + shown(json::member(*reply, member));
  }
  return trace.makeError(QMTErrorCode::kServerUnreachable, "MPC round HTTP error: {}{}", status,
                         reason);
}

Result<Json> readReply(const platform::Result<platform::HttpResponse>& response,
                       const Trace& trace) {
  if (!response) {
    const std::string& reason = response.error().description;
    logger.error("[{}] MPC round network error: {}", trace.id(), reason);
    return trace.fail(QMTErrorCode::kServerUnreachable, "MPC round failed: {}", reason);
  }
  logResponse(*response);
  if (response->status != 200) {
    return std::unexpected(readRefusal(response->status, response->body.value_or(""), trace));
  }
  if (!response->body) {
    logger.error("[{}] MPC round returned no data", trace.id());
    return trace.fail(QMTErrorCode::kServerUnreachable, "MPC round returned no data");
  }
  auto reply = parseDocument(*response->body);
  if (!reply) {
    const std::string reason = quotedText(reply.error());
    logger.error("[{}] Failed to parse MPC response JSON: {}", trace.id(), reason);
    return trace.fail(QMTErrorCode::kGeneral, "Failed to parse response: {}", reason);
  }
  logger.debug("[HTTP] Response parsed successfully as JSON");
  logger.debug("[{}] MPC round completed successfully, received {} bytes", trace.id(),
               response->body->size());
  return std::move(*reply);
}

}  // namespace

std::shared_ptr<MPCNetworkClient> MPCNetworkClient::create(std::shared_ptr<QMTConfig> config) {
  return std::shared_ptr<MPCNetworkClient>(new MPCNetworkClient(std::move(config)));
}

MPCNetworkClient::MPCNetworkClient(std::shared_ptr<QMTConfig> config)
    : timeout_(transport::timeoutOf(
          std::chrono::duration<double, std::milli>(settingsOf(config)->requestTimeoutMS))),
      config_(std::move(config)) {}

void MPCNetworkClient::performMPCRound(const Json& roundRequest, JSONCompletion completion) const {
  const Trace trace;
  auto request = makeRequest(*settingsOf(config()), roundRequest, trace);
  if (!request) return transport::complete(completion, std::unexpected(request.error()));

  request->timeout = timeout_;
  logRequest(*request);
  transport::send(
      urlSession(), std::move(*request),
      [trace](const auto& response) { return readReply(response, trace); }, std::move(completion));
}

std::shared_ptr<QMTConfig> MPCNetworkClient::config() const {
  const std::scoped_lock lock(mutex_);
  return config_;
}

void MPCNetworkClient::setConfig(std::shared_ptr<QMTConfig> config) {
  const std::scoped_lock lock(mutex_);
  config_.swap(config);
}

MPCNetworkClient::Session MPCNetworkClient::urlSession() const {
  std::unique_lock lock(mutex_);
  Session session = urlSession_;
  lock.unlock();
  return transport::orDefault(std::move(session));
}

void MPCNetworkClient::setUrlSession(Session session) {
  const std::scoped_lock lock(mutex_);
  urlSession_.swap(session);
}

}  // namespace qmt
