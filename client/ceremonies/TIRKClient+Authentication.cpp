#include "client/ceremonies/TIRKComponents.h"
#include "client/ceremonies/ceremonies.h"
#include "client/ceremonies/failures.h"
#include "client/ceremonies/fallbackMetadata.h"
#include "client/ceremonies/passkeySupport.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/endpoints.h"
#include "client/foundation/jsonValues.h"
#include "client/foundation/persistence.h"
#include "client/foundation/webauthnJson.h"

namespace qmt {
namespace tirk {
namespace {

// One call of `authenticate`.
struct Request {
  Components parts;
  std::string userId;
  std::string userVerification;
  Trace trace;

  Task<Outcome> withMpc() const { return parts->mpcService->authenticateWithMpc(userId); }
  // With the user's two-party credential id as the router read it with the user's other records.
  Task<Outcome> withPasskey(Text mpcCredentialId) const {
    return parts->passkeyService->authenticateWithPasskey(userId, userVerification,
                                                          std::move(mpcCredentialId));
  }
};

Task<Outcome> fallBackToMpc(Request request, std::string passkeyFailure) {
  Outcome outcome = co_await request.withMpc();
  co_return markedAsFallback(std::move(outcome),
                             {.passkeyFailureReason = std::move(passkeyFailure),
                              .originalUserVerification = request.userVerification});
}

Task<Outcome> passkeyOrElseMpc(Request request, Text mpcCredentialId) {
  Outcome outcome = co_await request.withPasskey(std::move(mpcCredentialId));
  if (!outcome.error) co_return outcome;

  const std::string reason = outcome.error->message();
  request.trace.debug(
      "[FALLBACK] Passkey authentication failed with userVerification=preferred - falling back to "
      "QMT-only: {}",
      reason);
  outcome = co_await fallBackToMpc(request, reason);
  if (outcome.succeeded()) {
    request.trace.debug(
        "[FALLBACK] ✓ QMT-only authentication successful (passkey ceremony failed/cancelled)");
  }
  co_return outcome;
}

// What the addition says of itself stays.
Outcome markedAsMigration(Outcome added, const std::string& userVerification) {
  Json metadata = objectOrEmpty(added.metadata.value_or(Json()));
  metadata.emplace("passkeyUsed", "true");
  metadata.emplace("mpcUsed", "true");
  metadata.emplace("authenticationMethod", "vantrel_migration");
  metadata.emplace("originalUserVerification", userVerification);
  added.metadata = std::move(metadata);
  return added;
}

// Adding the passkey ends in a two-party assertion, which then serves as the authentication.
Task<Outcome> migrate(Request request) {
  const Trace trace;
  trace.debug("[Migration] SDK auto-migration: Adding passkey to MPC-only user");
  auto added = skippedPasskeyAddition(*request.parts, request.userVerification);
  if (!added) {
    added = co_await request.parts->enrollmentService->addPasskeyToMpcUser(
        request.userId, request.userVerification);
  }

  if (added->error) {
    const std::string reason = added->error->message();
    trace.debug("[Migration] Failed to add passkey during auto-migration: {}", reason);
    Outcome outcome = co_await fallBackToMpc(request, reason);
    if (outcome.succeeded()) {
      trace.debug("[Migration] ✓ QMT-only authentication successful (passkey migration skipped)");
    }
    co_return outcome;
  }
  trace.debug("[Migration] ✓ Passkey added successfully during auto-migration");
  if (!added->result) {
    trace.debug(
        "[Migration] Passkey addition succeeded but no credential - falling back to MPC-only");
    co_return co_await fallBackToMpc(request, "Migration returned no credential");
  }
  trace.debug("[Migration] ✓ Returning MPC credential from chain round");
  co_return markedAsMigration(*std::move(added), request.userVerification);
}

Task<Outcome> routeByCredentials(Request request) {
  const Trace& trace = request.trace;
  // The keyword may route past the two-party sign-in's own look at its records, so they are read
  // here too: some of them without the others must tell the way out whichever credential is asked
  // for, never that the user is not enrolled.
  const auto mpc = CredentialManager::readMpcEnrolment(
      request.userId, *request.parts->fido2Client->config()->snapshot(), trace);
  if (!mpc) co_return mpc.error();
  const auto passkey =
      CredentialManager::readCredential(request.userId, CredentialType::kPasskey, trace);
  if (!passkey) co_return passkey.error();
  const EnrollmentState state = enrollmentState(mpc->has_value(), *passkey);
  const bool preferred = request.userVerification == "preferred";

  if (hasPasskey(state)) {
    trace.debug("[VNT] User has passkey - authenticating with passkey");
    if (preferred && hasMpc(state)) co_return co_await passkeyOrElseMpc(request, *mpc);
    co_return co_await request.withPasskey(*mpc);
  }
  if (request.userVerification == "required") {
    trace.error("[VNT] userVerification=required but user does not have passkey");
    co_return trace.fail(QMTErrorCode::kNotEnrolled, "Passkey required but not available");
  }
  if (!hasMpc(state)) {
    trace.error("User not enrolled");
    co_return trace.fail(QMTErrorCode::kNotEnrolled, "User is not enrolled");
  }
  if (preferred) {
    trace.debug("[Migration] SDK auto-migration: User has MPC-only, adding passkey");
    co_return co_await migrate(request);
  }
  trace.debug("[MPC] User has MPC - using MPC authentication (userVerification={})",
              request.userVerification);
  co_return co_await request.withMpc();
}

Task<Outcome> routeAuthentication(Request request) {
  const auto& [parts, userId, userVerification, trace] = request;
  trace.debug("Authenticate called with userId: {}, userVerification: {}", userId,
              userVerification);
  if (userId.empty()) co_return missingUserId(trace, "Authentication");
  if (auto unusable = unusableServiceHost(*parts, trace)) co_return *unusable;

  const auto withMpc = [&] { return request.withMpc(); };
  const auto takeTurn = [&](auto start) { return inTurnForUser(parts, userId, trace, start); };
  if (declinesPasskey(userVerification)) {
    trace.debug("[MPC] userVerification={} - using MPC-only authentication", userVerification);
    co_return co_await takeTurn(withMpc);
  }
  const Text unsupported = passkeyNotSupportedReason(*parts);
  if (!unsupported) co_return co_await takeTurn([&] { return routeByCredentials(request); });

  trace.debug("[Compatibility] Passkeys not supported: {}", unsupported);
  if (userVerification == "required") co_return passkeysUnsupported(*unsupported, trace);
  trace.debug("[Compatibility] Falling back to MPC-only authentication (userVerification={})",
              userVerification);
  Outcome outcome = co_await takeTurn(withMpc);
  co_return markedAsFallback(std::move(outcome), {.passkeyNotSupportedReason = unsupported});
}

Task<Outcome> ensurePasskey(Request request) {
  if (auto unusable = unusableServiceHost(*request.parts, request.trace)) co_return *unusable;
  co_return co_await inTurnForUser(request.parts, request.userId, request.trace,
                                   [&] { return migrate(request); });
}

Task<Outcome> getWithoutGate(Components parts, std::string userId, Trace trace) {
  if (const auto change = parts->identity->switchTo(userId, trace); !change) {
    co_return change.error();
  }
  // The stored id goes first, as at the two-party sign-in: another client or process may have
  // enrolled the user again since this one last signed them in, and the id in memory would then
  // name a credential that is gone.
  auto credentialId = requireMpcCredentialId(userId, trace);
  if (!credentialId) co_return credentialId.error();
  if (!hasText(*credentialId)) *credentialId = parts->relyingParty->credentialIDForUser(userId);

  const auto reply =
      co_await endpoints::authenticationStart(parts->relyingParty, userId, *credentialId);
  if (!reply) co_return reply.error();
  const auto options = requestOptionsIn(*reply);
  if (!options) co_return trace.fail(QMTErrorCode::kMissingArgument, "Missing publicKey");
  co_return co_await ceremonies::webauthnGet(parts->fido2Client, *options,
                                             ceremonies::markedFor(userId, trace));
}

Task<Outcome> partialGet(Components parts, std::string userId) {
  const Trace trace;
  if (userId.empty()) co_return trace.fail(QMTErrorCode::kMissingArgument, "User ID is missing");
  if (auto unusable = unusableServiceHost(*parts, trace)) co_return *unusable;
  co_return co_await inTurn(parts, [&] { return getWithoutGate(parts, userId, trace); });
}

}  // namespace
}  // namespace tirk

void TIRKClient::authenticate(std::string userId, ResultCompletion completion) {
  authenticate(std::move(userId), "prevented", std::move(completion));
}

void TIRKClient::authenticate(std::string userId, std::string userVerification,
                              ResultCompletion completion) {
  complete(tirk::routeAuthentication({components_, transformUserIdentifier(std::move(userId)),
                                      std::move(userVerification)}),
           std::move(completion));
}

void TIRKClient::ensurePasskeyIfPreferred(std::string userId, std::string userVerification,
                                          ResultCompletion completion) {
  complete(tirk::ensurePasskey({components_, transformUserIdentifier(std::move(userId)),
                                std::move(userVerification)}),
           std::move(completion));
}

void TIRKClient::webauthnPartialGet(std::string userId, ResultCompletion completion) {
  complete(tirk::partialGet(components_, std::move(userId)), std::move(completion));
}

}  // namespace qmt
