#pragma once

#include <expected>
#include <optional>
#include <string>

#include "client/foundation/Logger.h"
#include "client/foundation/Result.h"

namespace qmt {

// The trace id of one operation. It logs like `logger`, under its id, and makes the operation's
// errors:
//
//   const Trace trace;
//   trace.debug("[MPC] Authenticating user: {}", userId);
//   if (userId.empty()) return trace.fail(QMTErrorCode::kMissingArgument, "userId is required");
class Trace : public Logger {
 public:
  // A new id.
  Trace() : id_(generateTraceId()) {}
  // The caller's id, or a new one if the caller has none.
  explicit Trace(std::optional<std::string> id) : id_(id ? std::move(*id) : generateTraceId()) {}

  const std::string& id() const { return id_; }

  void write(LogLevel level, std::string_view message) const {
    Logger::write(level, formatTraceMessage(id_, message));
  }

  // An error with this id and the formatted detail.
  template <class... Args>
  QMTError makeError(QMTErrorCode code, ShownFormat<Args...> detail, const Args&... args) const {
    return QMTError::errorWithCode(code, id_, formatShown(detail, args...));
  }

  // The same, to return as any Result.
  template <class... Args>
  std::unexpected<QMTError> fail(QMTErrorCode code, ShownFormat<Args...> detail,
                                 const Args&... args) const {
    return std::unexpected(makeError(code, detail, args...));
  }

 private:
  std::string id_;
};

}  // namespace qmt
