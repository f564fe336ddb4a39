// The process-wide log of the client layer. Trace.h has the same lines under a trace id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <qmt/LogLevel.h>

#include "client/foundation/logValues.h"

namespace qmt {

// `logger.debug("Making {} request to: {}", method, url);`
//
// Arguments appear as `shown` gives them, and nothing is formatted below the threshold. Any thread
// may log, but not under a lock: a line may run the host's callback.
class Logger {
 public:
  static LogLevel threshold();
  static void setThreshold(LogLevel level);
  static bool enabled(LogLevel level) { return level >= threshold(); }

  // Without a callback, lines go to the system log.
  static LogFunction callback();
  static void setCallback(LogFunction callback);

  // Writes "QMT [<time>] [TID:<id>] <message>", with the trace id that the message names, or
  // "QMT [<time>] <message>" if it names none. A line at Trace always gets an id.
  static void write(LogLevel level, std::string_view message);

  // While one lives, this thread's lines wait and go out when the last one ends: for work that
  // holds the device's storage, where the host's callback must not run.
  class Holding {
   public:
    Holding();
    ~Holding();
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
  };

  template <class... Args>
  void log(this const auto& self, LogLevel level, ShownFormat<Args...> format,
           const Args&... args) {
    if (enabled(level)) self.write(level, formatShown(format, args...));
  }
  template <class... Args>
  void trace(this const auto& self, ShownFormat<Args...> format, const Args&... args) {
    self.log(LogLevel::kTrace, format, args...);
  }
  template <class... Args>
  void debug(this const auto& self, ShownFormat<Args...> format, const Args&... args) {
    self.log(LogLevel::kDebug, format, args...);
  }
  template <class... Args>
  void info(this const auto& self, ShownFormat<Args...> format, const Args&... args) {
    self.log(LogLevel::kInfo, format, args...);
  }
  template <class... Args>
  void warn(this const auto& self, ShownFormat<Args...> format, const Args&... args) {
    self.log(LogLevel::kWarn, format, args...);
  }
  template <class... Args>
  void error(this const auto& self, ShownFormat<Args...> format, const Args&... args) {
    self.log(LogLevel::kError, format, args...);
  }
};

inline constexpr Logger logger;

// A new random UUID in upper case.
std::string generateTraceId();

// "[TID:<id>] <message>", unless there is no id or the message is marked already.
std::string formatTraceMessage(const std::optional<std::string>& traceId, std::string_view message);

}  // namespace qmt
