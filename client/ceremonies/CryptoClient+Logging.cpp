/*
 * Writes a buffer of trace text to the log, line by line at trace level. The overloads differ in
 * the source of the trace id: one searches the text for it, the other uses what its caller gives.
 * A buffer that does not convert to text yields no lines in either.
 */
#include <qmt/CryptoClient.h>

#include "client/foundation/Logger.h"
#include "client/foundation/coreBuffers.h"

namespace qmt {
namespace {

// An id that runs to the end of the text may have been cut short, and does not count.
std::optional<std::string> traceIdIn(std::string_view text) {
  constexpr std::string_view kLabel = "trace_id:";
  const auto label = text.find(kLabel);
  if (label == std::string_view::npos) return std::nullopt;
  text.remove_prefix(label + kLabel.size());
  // The id ends at a space or line break: "trace_id:ab12 x" gives "ab12", while a text ending in
  // "trace_id:ab12" gives none.
  const auto end = text.find_first_of(" \n");
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(trimmed(text.substr(0, end)));
}

void logLines(std::string_view text, const std::optional<std::string>& traceId) {
  for (const std::string_view line : splitLines(text)) {
    if (line.empty()) continue;
    if (traceId) {
      logger.trace("[TID:{}] {}", traceId, line);
    } else {
      logger.trace("{}", line);
    }
  }
}

}  // namespace

void CryptoClient::logTraceData(const GenBuffer& data) const {
  logger.trace("[CryptoClient] logTraceData called");
  if (viewOf(data).empty()) return logger.trace("[CryptoClient] No trace data to log");
  const auto text = digestString(data);
  if (!text) return logger.trace("[CryptoClient] Failed to convert trace data to string");

  // Only the first label in the text counts, and its id marks every line, including those before
  // it.
  const auto traceId = traceIdIn(*text);
  if (traceId) logger.trace("[CryptoClient] Extracted trace ID: {}", traceId);
  logLines(*text, traceId);
}

void CryptoClient::logTraceData(const GenBuffer& data,
                                const std::optional<std::string>& traceId) const {
  logger.trace("[CryptoClient] logTraceData:withTraceId: called with traceId: {}", traceId);
  if (const auto text = digestString(data)) logLines(*text, traceId);
}

}  // namespace qmt
