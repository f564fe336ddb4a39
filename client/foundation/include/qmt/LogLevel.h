#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/export.h>

namespace qmt {

// A line is written when its level is at or above the threshold.
enum class LogLevel : std::int64_t { kTrace = -1, kDebug, kInfo, kWarn, kError, kFatal };

// Receives every line that is written, on the thread that logs it: so on any thread, and on
// several at once. What it throws is ignored.
using LogFunction = std::function<void(LogLevel level, const std::string& line)>;

// "Trace" to "Fatal"; nothing for a number that is no level.
QMT_API std::optional<std::string_view> logLevelToString(LogLevel level);

// The level of that name in any letter case ("Warning" counts as "Warn"), or else `fallback`.
QMT_API LogLevel logLevelFromString(std::string_view name, LogLevel fallback);

}  // namespace qmt
