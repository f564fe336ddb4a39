#include "client/ceremonies/TIRKComponents.h"
#include "client/ceremonies/failures.h"
#include "client/ceremonies/fallbackMetadata.h"
#include "client/ceremonies/passkeySupport.h"

namespace qmt {
namespace tirk {
namespace {

Task<Outcome> enrollUser(const Components& parts, const std::string& userId,
                         const std::string& userVerification, const Trace& trace) {
  return inTurnForUser(parts, userId, trace, [=] {
    return parts->enrollmentService->enrollUser(userId, userVerification);
  });
}

Task<Outcome> addPasskey(Components parts, std::string userId, std::string userVerification) {
  if (auto skipped = skippedPasskeyAddition(*parts, userVerification)) co_return *skipped;
  const Trace trace;
  if (auto unusable = unusableServiceHost(*parts, trace)) co_return *unusable;
  co_return co_await inTurnForUser(parts, userId, trace, [&] {
    return parts->enrollmentService->addPasskeyToMpcUser(userId, userVerification);
  });
}

Task<Outcome> addMpc(Components parts, std::string userId) {
  const Trace trace;
  if (auto unusable = unusableServiceHost(*parts, trace)) co_return *unusable;
  co_return co_await inTurnForUser(
      parts, userId, trace, [&] { return parts->enrollmentService->addMpcToPasskeyUser(userId); });
}

// `client` is only named in the log.
Task<Outcome> routeEnrollment(Components parts, const void* client, std::string userId,
                              std::string userVerification) {
  const Trace trace;
  if (userId.empty()) co_return missingUserId(trace, "Enrollment");
  trace.debug("Enroll called with userId: {}, userVerification: {}", userId, userVerification);
  if (auto unusable = unusableServiceHost(*parts, trace)) co_return *unusable;

  if (userVerification == "re-enroll" || userVerification == "reenroll") {
    trace.debug("[Re-enroll] Re-enrollment requested for user: {}", userId);
    co_return co_await addPasskey(parts, userId, "required");
  }
  if (declinesPasskey(userVerification)) {
    trace.debug("[MPC] userVerification={} - using MPC-only enrollment", userVerification);
    trace.debug("[LIFECYCLE] TIRKClient self={} starting async MPC enrollment", client);
    co_return co_await enrollUser(parts, userId, userVerification, trace);
  }
  const Text unsupported = passkeyNotSupportedReason(*parts);
  if (!unsupported) co_return co_await enrollUser(parts, userId, userVerification, trace);

  trace.debug("[Compatibility] Passkeys not supported: {}", unsupported);
  if (userVerification == "required") co_return passkeysUnsupported(*unsupported, trace);
  trace.debug("[Compatibility] Falling back to MPC-only enrollment (userVerification={})",
              userVerification);
  Outcome enrolled = co_await enrollUser(parts, userId, "prevented", trace);
  co_return markedAsFallback(std::move(enrolled), {.passkeyNotSupportedReason = unsupported});
}

}  // namespace

std::optional<Outcome> skippedPasskeyAddition(const TIRKComponents& parts,
                                              const std::string& userVerification) {
  if (declinesPasskey(userVerification)) {
    Trace().debug("[TIRK] addPasskeyToExistingIdentity skipped - userVerification={}",
                  userVerification);
    return passkeyAdditionDeclined();
  }
  const Text unsupported = passkeyNotSupportedReason(parts);
  if (!unsupported) return std::nullopt;
  Trace().debug("[Compatibility] Skipping passkey addition (not supported): {}", unsupported);
  return passkeyAdditionUnsupported(*unsupported);
}

}  // namespace tirk

void TIRKClient::enroll(std::string userId, ResultCompletion completion) {
  enroll(std::move(userId), "prevented", std::move(completion));
}

void TIRKClient::enroll(std::string userId, std::string userVerification,
                        ResultCompletion completion) {
  complete(tirk::routeEnrollment(components_, this, transformUserIdentifier(std::move(userId)),
                                 std::move(userVerification)),
           std::move(completion));
}

void TIRKClient::addPasskeyToExistingIdentity(std::string userId, std::string userVerification,
                                              ResultCompletion completion) {
  complete(tirk::addPasskey(components_, transformUserIdentifier(std::move(userId)),
                            std::move(userVerification)),
           std::move(completion));
}

void TIRKClient::addMpcToPasskeyUser(std::string userId, ResultCompletion completion) {
  complete(tirk::addMpc(components_, transformUserIdentifier(std::move(userId))),
           std::move(completion));
}

}  // namespace qmt
