// Signing in with the two-party credential.
#include "client/ceremonies/BiometricAuthHelper.h"
#include "client/ceremonies/MpcService.h"
#include "client/ceremonies/ceremonies.h"
#include "client/ceremonies/failures.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/endpoints.h"
#include "client/foundation/persistence.h"
#include "client/foundation/webauthnJson.h"

namespace qmt {
namespace {

// A marker that cannot be read must not pass for a user who has none.
Result<> requireEnrolled(const std::string& userId, const Trace& trace) {
  const auto enrolled = CredentialManager::readCredential(userId, CredentialType::kMpc, trace);
  if (!enrolled) return std::unexpected(enrolled.error());
  if (*enrolled) return {};
  trace.error("[MPC] User not enrolled");
  return trace.fail(QMTErrorCode::kNotEnrolled, "User is not enrolled");
}

}  // namespace

Task<Outcome> MpcService::authenticateWithMpc(std::string userId) {
  const auto self = shared_from_this();
  const Trace trace;
  if (userId.empty()) co_return missingUserId(trace, "MPC authentication");
  const bool requiresBiometrics = config_->requiresBiometrics();
  trace.debug("[MPC] Authenticating user: {} (config.requiresBiometrics: {:d})", userId,
              requiresBiometrics);

  if (const auto enrolled = requireEnrolled(userId, trace); !enrolled) co_return enrolled.error();
  const auto found = credentialIdFor(userId, trace);
  if (!found) co_return found.error();
  const std::optional<std::string>& credentialId = *found;
  if (!credentialId) {
    trace.error("[MPC] Missing credential ID (checked in-memory and persistent storage)");
    co_return trace.fail(QMTErrorCode::kNotEnrolled, "Credential ID not found");
  }

  const auto gate = co_await BiometricAuthHelper::authenticateIfRequired(
      requiresBiometrics, "Authenticate to access your account");
  if (!gate) co_return logged(trace, "[MPC] Biometric authentication failed", gate.error());
  co_return co_await performMpcAuthentication(userId, *credentialId, trace);
}

// The stored id goes first: another client or process may have enrolled the user again since
// this one last signed them in, and its id in memory would then name a credential that is gone.
Result<std::optional<std::string>> MpcService::credentialIdFor(const std::string& userId,
                                                               const Trace& trace) {
  auto current = relyingParty_->credentialIDForUser(userId);
  if (!hasText(current)) {
    trace.debug("[MPC] In-memory credential ID is nil, restoring from persistent storage");
  }
  // An id that cannot be read must not let the one in memory stand.
  const auto read = readMpcCredentialId(userId);
  if (!read) {
    return trace.fail(QMTErrorCode::kStorageAccessFailed,
                      "The device could not read the user's credential ID: OSStatus={}",
                      read.error());
  }
  const auto& stored = *read;
  if (!hasText(stored)) return hasText(current) ? current : std::nullopt;
  if (current != stored) {
    relyingParty_->setCredentialID(stored, userId);
    trace.debug("[MPC] Restored MPC credential ID from storage: {}", stored);
  }
  return stored;
}

Task<Outcome> MpcService::performMpcAuthentication(std::string userId, std::string credentialId,
                                                   Trace trace) {
  const auto client = getClient(userId);
  if (!client) {
    co_return trace.fail(QMTErrorCode::kGeneral,
                         "Authentication failed: internal client unavailable. Please retry.");
  }
  const auto challenge =
      co_await endpoints::authenticationStart(relyingParty_, userId, credentialId);
  if (!challenge) co_return logged(trace, "[MPC] Authentication start failed", challenge.error());
  const auto options = requestOptionsIn(*challenge);
  if (!options) {
    trace.error("[MPC] Missing Public Key in authentication response");
    co_return trace.fail(QMTErrorCode::kMissingArgument,
                         "Missing Public Key in authentication response");
  }

  // An un-enrolment in another client or process may have taken the store's turn first.
  Outcome assertion = co_await ceremonies::webauthnGet(
      client, *options, [userId, trace] { return requireEnrolled(userId, trace); });
  if (assertion.error) co_return logged(trace, "[MPC] WebAuthn get failed", assertion);
  trace.debug("[MPC] Authentication successful for user: {}", userId);
  co_return assertion;
}

}  // namespace qmt
