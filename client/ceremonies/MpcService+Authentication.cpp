// Signing in with the two-party credential.
#include "client/ceremonies/BiometricAuthHelper.h"
#include "client/ceremonies/MpcService.h"
#include "client/ceremonies/ceremonies.h"
#include "client/ceremonies/failures.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/endpoints.h"
#include "client/foundation/webauthnJson.h"

namespace qmt {
namespace {

std::unexpected<QMTError> notEnrolled(const Trace& trace) {
  trace.error("[MPC] User not enrolled");
  return trace.fail(QMTErrorCode::kNotEnrolled, "User is not enrolled");
}

// Records that cannot be read, or only some of them, must not pass for a user who has none. Gives
// the credential's id.
Result<std::string> requireEnrolled(const std::string& userId, const QMTSettings& settings,
                                    const Trace& trace) {
  auto enrolled = CredentialManager::readMpcEnrolment(userId, settings, trace);
  if (!enrolled) return std::unexpected(enrolled.error());
  if (*enrolled) return **std::move(enrolled);
  return notEnrolled(trace);
}

}  // namespace

Task<Outcome> MpcService::authenticateWithMpc(std::string userId) {
  const auto self = shared_from_this();
  const Trace trace;
  if (userId.empty()) co_return missingUserId(trace, "MPC authentication");
  const bool requiresBiometrics = config_->requiresBiometrics();
  trace.debug("[MPC] Authenticating user: {} (config.requiresBiometrics: {:d})", userId,
              requiresBiometrics);

  const auto enrolled = requireEnrolled(userId, *config_->snapshot(), trace);
  if (!enrolled) co_return enrolled.error();
  // The stored id goes first: another client or process may have enrolled the user again since
  // this one last signed them in, and its id in memory would then name a credential that is gone.
  const std::string& credentialId = *enrolled;
  if (relyingParty_->credentialIDForUser(userId) != credentialId) {
    relyingParty_->setCredentialID(credentialId, userId);
    trace.debug("[MPC] Restored MPC credential ID from storage: {}", credentialId);
  }

  const auto gate = co_await BiometricAuthHelper::authenticateIfRequired(
      requiresBiometrics, "Authenticate to access your account");
  if (!gate) co_return logged(trace, "[MPC] Biometric authentication failed", gate.error());
  co_return co_await performMpcAuthentication(userId, credentialId, trace);
}

Task<Outcome> MpcService::performMpcAuthentication(std::string userId, std::string credentialId,
                                                   Trace trace) {
  const auto client = getClient(userId);
  if (!client) co_return logged(trace, "[MPC] Authentication failed", client.error());
  if (!*client) {
    co_return trace.fail(QMTErrorCode::kGeneral,
                         "Authentication failed: internal client unavailable. Please retry.");
  }
  const auto challenge =
      co_await endpoints::authenticationStart(relyingParty_, userId, credentialId);
  if (!challenge) {
    co_return logged(trace, "[MPC] Authentication start failed",
                     withWayOutWhereRefused(challenge.error()));
  }
  const auto options = requestOptionsIn(*challenge);
  if (!options) {
    trace.error("[MPC] Missing Public Key in authentication response");
    co_return trace.fail(QMTErrorCode::kMissingArgument,
                         "Missing Public Key in authentication response");
  }

  // An un-enrolment in another client or process may have taken the store's turn first.
  Outcome assertion =
      co_await ceremonies::webauthnGet(*client, *options, [userId, trace]() -> Result<bool> {
        const auto marked = ceremonies::markedFor(userId, trace)();
        if (!marked || *marked) return marked;
        return notEnrolled(trace);
      });
  if (assertion.error) co_return logged(trace, "[MPC] WebAuthn get failed", assertion);
  trace.debug("[MPC] Authentication successful for user: {}", userId);
  co_return assertion;
}

}  // namespace qmt
