#include <qmt/QMTClient.h>
#include <qmt/platform/Platform.h>

#include "base/json.h"
#include "client/foundation/Trace.h"
#include "client/foundation/coreResults.h"

namespace qmt {
namespace {

constexpr std::size_t kPreviewLength = 50;
constexpr std::size_t kShortestTraceId = 32;  // a UUID without its hyphens

// Goes on under the trace id that the core's text names, if it names a plausible one.
void adoptTraceId(std::string_view text, Trace& trace) {
  constexpr std::string_view kLabel = "trace_id:";
  const auto at = text.find(kLabel);
  if (at == std::string_view::npos) return;
  text.remove_prefix(at + kLabel.size());
  const std::string_view token = trimmed(text.substr(0, text.find_first_of(" \n")));
  if (token.empty()) return;

  trace.trace("Extracted trace ID from data: {}", token);
  if (characterCount(token) < kShortestTraceId) return;
  trace = Trace(std::string(token));
  trace.trace("Using extracted trace ID");
}

}  // namespace

void QMTClient::logWithLevel(LogLevel level, std::string_view message) {
  Logger::write(level, message);
}

LogLevel QMTClient::logLevel() { return Logger::threshold(); }

void QMTClient::setLogLevel(LogLevel level) { Logger::setThreshold(level); }

LogFunction QMTClient::logFunction() { return Logger::callback(); }

void QMTClient::setLogFunction(LogFunction function) { Logger::setCallback(std::move(function)); }

std::string QMTClient::generateTraceId() { return qmt::generateTraceId(); }

std::string QMTClient::formatTraceMessage(const std::optional<std::string>& traceId,
                                          std::string_view message) {
  return qmt::formatTraceMessage(traceId, message);
}

void QMTClient::logTraceData(const GenBuffer& data) const { logTraceData(data, std::nullopt); }

void QMTClient::logTraceData(const GenBuffer& data,
                             const std::optional<std::string>& traceId) const {
  Trace trace(traceId);
  trace.trace("Processing trace data from the core");
  if (viewOf(data).empty()) return trace.trace("No trace data to process");
  const auto text = digestString(data);
  if (!text) return trace.trace("Could not convert trace data to string");

  trace.trace("Trace data preview: {}...", firstCharacters(*text, kPreviewLength));
  if (!traceId) adoptTraceId(*text, trace);
  trace.trace("Using trace ID: {}", trace.id());

  const auto lines = splitLines(*text);
  trace.trace("Processing {} trace lines", lines.size());
  for (const std::string_view line : lines) {
    if (!line.empty()) trace.trace("{}", line);
  }
}

std::optional<QMTError> QMTClient::handleQMTError(const GenError& error,
                                                  const std::optional<std::string>& traceId) {
  const Trace trace(traceId);
  if (!traceId) trace.trace("Generated new trace ID for error handling");
  trace.trace("Processing operation result with trace ID");

  auto converted = digestError(error, trace.id());
  if (converted) {
    trace.error("Error in operation: {}", converted->message());
    trace.trace("Error details: {}", converted->message());
  } else {
    trace.trace("No error found in operation result");
  }
  return converted;
}

std::string QMTClient::versionString(std::string_view className) {
  return fmt::format("{} {}", className, platform::device()->libraryBundle().buildVersion);
}

std::string QMTClient::sdkVersion() {
  const platform::Bundle bundle = platform::device()->libraryBundle();
  const std::string& version =
      bundle.shortVersion.empty() ? bundle.buildVersion : bundle.shortVersion;
  // The services expect this key from every platform.
  return json::dump({{"iOS", version.empty() ? "0.0.0" : version}});
}

std::shared_ptr<platform::HttpClient> QMTClient::customSession() { return platform::http(); }

}  // namespace qmt
