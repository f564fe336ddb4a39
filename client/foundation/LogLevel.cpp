#include <array>

#include <qmt/LogLevel.h>

#include "base/text.h"

namespace qmt {
namespace {

constexpr auto kNames = std::to_array<std::pair<LogLevel, std::string_view>>({
    {LogLevel::kTrace, "Trace"},
    {LogLevel::kDebug, "Debug"},
    {LogLevel::kInfo, "Info"},
    {LogLevel::kWarn, "Warn"},
    {LogLevel::kError, "Error"},
    {LogLevel::kFatal, "Fatal"},
});

}  // namespace

std::optional<std::string_view> logLevelToString(LogLevel level) {
  for (const auto& [candidate, name] : kNames) {
    if (candidate == level) return name;
  }
  return std::nullopt;
}

LogLevel logLevelFromString(std::string_view name, LogLevel fallback) {
  const std::string upper = ascii_upper(name);
  for (const auto& [level, candidate] : kNames) {
    if (ascii_upper(candidate) == upper) return level;
  }
  return upper == "WARNING" ? LogLevel::kWarn : fallback;
}

}  // namespace qmt
