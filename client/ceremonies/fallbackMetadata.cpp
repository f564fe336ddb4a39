/*
 * Builds the outcomes that tell a host that the two-party credential served without a passkey.
 * Both skipped additions go through the helper above them, which makes a success with a message
 * and then marks it like any other fallback. The marks are string entries in the outcome's
 * metadata, beside whatever a ceremony put there.
 */
#include "client/ceremonies/fallbackMetadata.h"

#include "client/foundation/jsonValues.h"

namespace qmt {
namespace {

Outcome skippedAddition(std::string_view message, const Fallback& fallback) {
  Json result = {{"success", "true"}, {"message", message}, {"passkeyAdded", "false"}};
  return markedAsFallback(Outcome::success(std::move(result)), fallback);
}

}  // namespace

Outcome markedAsFallback(Outcome outcome, const Fallback& fallback) {
  if (!outcome.succeeded()) return outcome;

  Json metadata = objectOrEmpty(outcome.metadata.value_or(Json()));
  // An unset reason leaves no entry, so a declined addition, which has an empty Fallback, gets the
  // four fixed entries alone.
  const auto mark = [&](std::string_view name, const std::optional<std::string>& text) {
    if (text) metadata[name] = *text;
  };
  mark("passkeyUsed", "false");
  mark("mpcUsed", "true");
  mark("passkeyFallback", "true");
  mark("authenticationMethod", "qmt_only");
  mark("passkeyNotSupportedReason", fallback.passkeyNotSupportedReason);
  mark("passkeyFailureReason", fallback.passkeyFailureReason);
  mark("originalUserVerification", fallback.originalUserVerification);
  outcome.metadata = std::move(metadata);
  return outcome;
}

Outcome passkeyAdditionDeclined() {
  return skippedAddition("Passkey addition skipped - userVerification is prevented/discouraged",
                         {});
}

Outcome passkeyAdditionUnsupported(std::string reason) {
  return skippedAddition("Passkey addition skipped - device not supported",
                         {.passkeyNotSupportedReason = std::move(reason)});
}

}  // namespace qmt
