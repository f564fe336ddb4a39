#include <qmt/QMTError.h>

#include "client/foundation/Logger.h"
#include "client/foundation/coreBuffers.h"
#include "client/foundation/logValues.h"

namespace qmt {

QMTError::QMTError(QMTErrorCode code, std::optional<std::string> traceId,
                   const std::optional<std::string>& detail)
    : code_(code),
      traceId_(traceId ? std::move(*traceId) : generateTraceId()),
      message_(messageForCode(code)) {
  if (detail) message_ += "\n" + *detail;
}

QMTError QMTError::errorWithCode(QMTErrorCode code, const std::optional<std::string>& detail) {
  return QMTError(code, std::nullopt, detail);
}

QMTError QMTError::errorWithCode(QMTErrorCode code, std::optional<std::string> traceId,
                                 const std::optional<std::string>& detail) {
  if (traceId) logger.debug("Created error with trace ID: {}", *traceId);
  return QMTError(code, std::move(traceId), detail);
}

QMTError QMTError::errorFromGenError(const GenError& error, std::optional<std::string> traceId) {
  const auto message = digestString(error.message);
  return errorWithCode(QMTErrorCode{error.code}, std::move(traceId),
                       message ? std::optional(quotedText(*message)) : std::nullopt);
}

std::string_view QMTError::messageForCode(QMTErrorCode code) {
  using enum QMTErrorCode;
  switch (code) {
    case kServerUnreachable:
      return "The QMT server could not be reached.";
    case kInvalidLogin:
      return "The authentication server returned an invalid login.";
    case kUserBanned:
      return "The user is not enrolled or banned and cannot complete the secure operation.";
    case kEnrollmentMismatch:
      return "Local credentials are missing but server has enrollment data. Call unenroll() to "
             "reset device state, then enroll() to re-establish credentials.";
    case kUnsupportedParameters:
      return "An unsupported cryptographic parameter set was used and the secure operation was "
             "aborted.";
    case kCryptographyFailed:
      return "The cryptographic operation failed for an undisclosed reason, such as keys out of "
             "sync, communication error, or timed out.";
    case kNoKey:
      return "Operation not permitted prior to a cryptographic key being generated.";
    case kStorageAccessFailed:
      return "Secure storage could not be accessed or user was not authenticated.";
    case kAccountUnverified:
      return "Operation not permitted before user's account has been verified at the server.";
    case kDeviceSuspended:
      return "This mobile device/entity pairing has been suspended.";
    case kDeviceDeactivated:
      return "This mobile device/entity pairing has been deactivated.";
    case kAccountSuspended:
      return "This user account has been suspended.";
    case kAccountDeactivated:
      return "This user account has been deactivated.";
    default:
      return "QMT Error";
  }
}

Json QMTError::userInfo() const {
  return {{"localizedDescription", message_}, {"traceId", traceId_}};
}

std::string QMTError::description() const {
  return fmt::format("Error (TID: {}): {}", traceId_, message_);
}

}  // namespace qmt
