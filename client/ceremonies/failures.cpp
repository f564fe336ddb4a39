#include "client/ceremonies/failures.h"

#include "base/json.h"
#include "base/text.h"

namespace qmt {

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

Result<> checkIdentityInUse(const QMTConfig& config, const Json& startReply, const Trace& trace) {
  const std::string identityId = json::text_member(startReply, "identity_id").value_or("");
  if (!isUuidText(identityId) ||
      ascii_lower(identityId) == ascii_lower(config.consumerId().value_or(""))) {
    return {};
  }
  return trace.fail(QMTErrorCode::kStorageAccessFailed, "Failed to store the identity ID");
}

}  // namespace qmt
