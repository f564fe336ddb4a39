#include "client/ceremonies/failures.h"

#include "base/json.h"
#include "base/text.h"

namespace qmt {

namespace {

std::string detailOf(const QMTError& error) {
  const std::string& message = error.message();
  const auto lineBreak = message.find('\n');
  return lineBreak == std::string::npos ? std::string() : message.substr(lineBreak + 1);
}

}  // namespace

Outcome logged(const Trace& trace, std::string_view what, Outcome failure) {
  trace.error("{}: {}", what, failure.error ? failure.error->message() : "Unknown error");
  return failure;
}

QMTError missingUserId(const Trace& trace, std::string_view operation) {
  trace.error("{} failed - User ID is missing", operation);
  return trace.makeError(QMTErrorCode::kMissingArgument, "User ID is missing");
}

Result<> trySetConsumerId(QMTConfig& config, const std::string& identityId, const Trace& trace) {
  try {
    config.setConsumerId(identityId);
    return {};
  } catch (const InvalidConsumerIdException& refusal) {
    return trace.fail(QMTErrorCode::kGeneral, "{}", refusal.what());
  }
}

bool refusesTheLocalCredential(const QMTError& error) {
  return detailOf(error).starts_with("HTTP 400:");
}

// Once is enough where a refusal passes through more than one layer that adds it.
QMTError withWayOutOfAnUnknownCredential(const QMTError& error) {
  constexpr std::string_view kWayOut =
      "If the relying party does not know this device's credential, un-enroll the user on this "
      "device and enroll again.";
  return detailOf(error).ends_with(kWayOut) ? error : withSentenceAdded(error, kWayOut);
}

QMTError withWayOutWhereRefused(const QMTError& error) {
  return refusesTheLocalCredential(error) ? withWayOutOfAnUnknownCredential(error) : error;
}

QMTError withSentenceAdded(const QMTError& error, std::string_view sentence) {
  std::string detail = detailOf(error);
  if (!detail.empty() && !detail.ends_with('.')) detail += '.';
  if (!detail.empty()) detail += ' ';
  return QMTError(error.skError(), error.traceId(), detail.append(sentence));
}

QMTError withDetail(const QMTError& error, std::string_view detail) {
  return QMTError(error.skError(), error.traceId(), std::string(detail));
}

Result<> checkIdentityInUse(const QMTConfig& config, const Json& startReply, const Trace& trace) {
  const std::string identityId = json::text_member(startReply, "identity_id").value_or("");
  if (!isUuidText(identityId) ||
      ascii_lower(identityId) == ascii_lower(config.consumerId().value_or(""))) {
    return {};
  }
  return trace.fail(QMTErrorCode::kStorageAccessFailed, "Failed to store the identity ID");
}

}  // namespace qmt
