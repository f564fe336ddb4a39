#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/core.h>
#include <qmt/export.h>
#include <qmt/json.h>

namespace qmt {

// The codes that have a meaning of their own. An error taken over from the core keeps the core's
// number, listed here or not.
enum class QMTErrorCode : std::int64_t {
  kGeneral = 0,
  kServerUnreachable = 1,
  kInvalidLogin = 2,
  kUserBanned = 3,
  kTimeout = 4,
  kInvalidMessage = 5,
  kNotFound = 6,
  kNotEnrolled = 7,
  kEnrollmentMismatch = 9,

  kUnsupportedParameters = 100,
  kCryptographyFailed = 101,
  kNoKey = 102,
  kStorageUnavailable = 103,
  kStorageAccessFailed = 104,

  kAccountUnverified = 201,
  kDeviceSuspended = 300,
  kDeviceDeactivated = 301,
  kAccountSuspended = 302,
  kAccountDeactivated = 303,

  kKeychainInvalid = 1000,
  kKeychainDuplicate = 1001,
  kKeychainEntitlement = 1002,
  kNoSigningKey = 1003,
  kBiometricsUnavailable = 1011,
  kBiometricsFailed = 1013,
  kInvalidSetup = 1020,  // no two-party service URL, or passkeys required but not supported
  kMissingClientState = 1031,
  kClientNotRegistered = 1035,
  kJSONParsing = 1050,
  kMissingArgument = 1051,
  kJSONSerialization = 1052,
};

// Every failure that reaches a host. It is a value, and is never thrown.
class QMT_API QMTError {
 public:
  // The message is the code's standard text, followed by "\n" and the detail if there is one.
  // Without a trace id the error gets a new one.
  explicit QMTError(QMTErrorCode code, std::optional<std::string> traceId = {},
                    const std::optional<std::string>& detail = {});

  static QMTError errorWithCode(QMTErrorCode code, const std::optional<std::string>& detail = {});
  // Also notes a given trace id in the log.
  static QMTError errorWithCode(QMTErrorCode code, std::optional<std::string> traceId,
                                const std::optional<std::string>& detail);
  // An error even for a record that reports success. A message that is not UTF-8 gives no detail;
  // any other is quoted as outside text, for it may quote a service. The record's buffer stays the
  // caller's.
  static QMTError errorFromGenError(const GenError& error, std::optional<std::string> traceId);

  static std::string_view messageForCode(QMTErrorCode code);
  static constexpr std::string_view domain() { return "com.kellmarn"; }

  std::int64_t code() const { return static_cast<std::int64_t>(code_); }
  QMTErrorCode skError() const { return code_; }
  const std::string& message() const { return message_; }
  const std::string& traceId() const { return traceId_; }

  // {"localizedDescription": the message, "traceId": the trace id}
  Json userInfo() const;
  // "Error (TID: <trace id>): <message>"
  std::string description() const;

  friend bool operator==(const QMTError&, const QMTError&) = default;

 private:
  QMTErrorCode code_;
  std::string traceId_;
  std::string message_;
};

}  // namespace qmt
