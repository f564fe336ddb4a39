// Giving a user who holds one of the two credentials the other.
#include "base/fallible.h"
#include "base/json.h"
#include "client/ceremonies/EnrollmentService.h"
#include "client/ceremonies/ceremonies.h"
#include "client/ceremonies/failures.h"
#include "client/ceremonies/fallbackMetadata.h"
#include "client/ceremonies/passkeySupport.h"
#include "client/foundation/AsyncLock.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/endpoints.h"
#include "client/foundation/persistence.h"
#include "client/foundation/webauthnJson.h"

namespace qmt {
namespace {

// The identity id of a user who holds the credential that an addition builds on.
Result<std::string> identityOfHolder(const std::string& userId, CredentialType held,
                                     const Trace& trace) {
  const bool holdsMpc = held == CredentialType::kMpc;
  const std::string_view refusal = holdsMpc ? "User must have MPC credential before adding passkey"
                                            : "User must have passkey credential before adding MPC";
  if (!CredentialManager::hasCredential(userId, held)) {
    trace.error("{}", refusal);
    return trace.fail(QMTErrorCode::kGeneral, "{}", refusal);
  }
  // A mapping that is damaged or unreadable is no missing credential: the user holds one.
  auto identityId = QMT_TRY(requireIdentityMapping(userId, trace));
  if (hasText(identityId)) return *std::move(identityId);
  trace.error("No identity_id found - user must have {} credential first",
              holdsMpc ? "MPC" : "passkey");
  return trace.fail(QMTErrorCode::kGeneral, "{}", refusal);
}

Json migrationMetadata(const std::optional<std::string>& passkeyId) {
  return {{"passkeyUsed", "true"},
          {"mpcUsed", "true"},
          {"passkeyCredentialId", passkeyId.value_or("")},
          {"authenticationMethod", "van_trel"}};
}

}  // namespace

Task<Outcome> EnrollmentService::addPasskeyToMpcUser(std::string userId,
                                                     std::string userVerification) {
  const auto self = shared_from_this();
  const Trace trace;
  if (declinesPasskey(userVerification)) {
    trace.debug("[Migration] addPasskeyToMpcUser skipped - userVerification={}", userVerification);
    co_return passkeyAdditionDeclined();
  }
  if (const auto reason = whyPasskeysUnsupported(
          passkeyService_ != nullptr, "Passkeys are not enabled in this configuration")) {
    trace.debug("[Compatibility] Skipping passkey addition (not supported): {}", reason);
    co_return passkeyAdditionUnsupported(*reason);
  }

  // As an enrolment takes it: an un-enrolment in another client or process then either finds the
  // new passkey's records and removes them, or comes first and leaves no credential to add it to.
  const auto turn = co_await lockOfUser(userId)->acquire();
  if (!turn) co_return turn.error();
  co_return co_await addPasskeyInTurn(userId, userVerification, trace);
}

Task<Outcome> EnrollmentService::addPasskeyInTurn(std::string userId, std::string userVerification,
                                                  Trace trace) {
  trace.debug("[Migration] Adding passkey to existing MPC-only user: {}", userId);
  const auto identityId = identityOfHolder(userId, CredentialType::kMpc, trace);
  if (!identityId) co_return identityId.error();
  trace.debug("[Migration] Found existing identity_id: {}", *identityId);
  co_return co_await registerChainedPasskey(userId, *identityId, userVerification, trace);
}

// The stored id goes first, as at a sign-in: another client or process may have enrolled the user
// again since this one last signed them in, and the passkey would then be chained to a credential
// that is gone.
std::optional<std::string> EnrollmentService::chainCredentialId(const std::string& userId,
                                                                const Trace& trace) const {
  const auto remembered = relyingParty_->credentialIDForUser(userId);
  auto id = RelyingParty::lookupMpcCredentialID(userId);
  if (!hasText(id)) {
    id = remembered;
  } else if (id != remembered) {
    trace.debug("[Migration] Restored MPC credential ID from persistent storage: {}", id);
  }
  trace.debug("[Migration] MPC credential ID for chain: {}", id.value_or("none"));
  return id;
}

// A passkey that the user has keeps its records until the relying party has registered the new one,
// and then they make way for the new one's in one step: a failure, a cancel or a crash before that
// leaves the user the passkey they had.
Task<Outcome> EnrollmentService::registerChainedPasskey(std::string userId, std::string identityId,
                                                        std::string userVerification, Trace trace) {
  const auto chainId = chainCredentialId(userId, trace);
  trace.debug(
      "[Re-enroll] Proceeding with a fresh registration ceremony; the passkey that the user has "
      "stays until the new one is registered");

  // The start names the two-party credential to chain to, and the proof signs with it: a refusal
  // of either may mean that the relying party does not know it, as after a registration finish
  // that failed, and every caller of the addition is then to learn the way out.
  const auto challenge = co_await endpoints::vntRegistrationStartForExistingIdentity(
      relyingParty_, userId, identityId, chainId);
  if (!challenge) {
    co_return logged(trace, "[Migration] Registration start failed",
                     withWayOutWhereRefused(challenge.error()));
  }
  const auto options = creationOptionsIn(*challenge);
  if (!options) {
    trace.error("[Migration] No publicKey in challenge");
    co_return trace.fail(QMTErrorCode::kGeneral, "No publicKey found in registration challenge");
  }
  const auto passkey = co_await passkeyService_->createPasskeyWithChallenge(
      withUserVerification(*options, userVerification), trace);
  if (!passkey) co_return logged(trace, "[Migration] Passkey creation failed", passkey.error());
  const auto finish = co_await endpoints::vntRegistrationFinish(relyingParty_, *passkey, userId);
  if (!finish) co_return logged(trace, "[Migration] Registration finish failed", finish.error());

  const std::string id = credentialIdOf(*passkey).value_or("");
  if (const auto recorded =
          writeTogether([&] { return PasskeyService::recordPasskey(userId, id, trace); }, trace);
      !recorded) {
    co_return logged(trace, "[Migration] Passkey credential ID could not be stored",
                     recorded.error());
  }
  trace.debug("[Migration] Passkey credential ID stored: {}", id);
  co_return co_await proveChain(userId, identityId, *passkey, *finish, trace);
}

Task<Outcome> EnrollmentService::proveChain(std::string userId, std::string identityId,
                                            Json passkey, Json finishReply, Trace trace) {
  auto options = requestOptionsIn(finishReply);
  if (!options) options = creationOptionsIn(finishReply);
  if (!options) {
    trace.debug(
        "[Migration] No QMT challenge in finish response — migration complete without MPC round");
    co_return Outcome::success(std::move(passkey));
  }
  trace.debug(
      "[Migration] Got QMT challenge from passkey finish, performing MPC chain authentication "
      "(pairingToken={} — not forwarded, see comment)",
      presentOrAbsent(json::text_member(finishReply, "pairingToken").has_value()));

  constexpr std::string_view kFailed = "[Migration] MPC chain authentication failed";
  if (const auto switched = trySetConsumerId(*config_, identityId, trace); !switched) {
    co_return logged(trace, kFailed, switched.error());
  }
  const auto client = mpcService_->getClient(userId);
  if (!client) co_return logged(trace, kFailed, client.error());
  if (!*client) {
    co_return logged(
        trace, kFailed,
        trace.fail(QMTErrorCode::kGeneral, "MPC authentication failed during passkey migration"));
  }
  // No pairing token: this get only shows that the device holds the credential that the passkey
  // was chained to, and with a token its assertion would claim user verification.
  Outcome proof = co_await ceremonies::internal_webauthnGet(*client, *options, std::nullopt,
                                                            ceremonies::markedFor(userId, trace));
  if (proof.error) co_return logged(trace, kFailed, withWayOutWhereRefused(*proof.error));
  trace.debug(
      "[Migration] ✓ Passkey added to MPC user with chain verification (migration complete)");
  proof.metadata = migrationMetadata(credentialIdOf(passkey));
  co_return proof;
}

Task<Outcome> EnrollmentService::addMpcToPasskeyUser(std::string userId) {
  const auto self = shared_from_this();
  const Trace trace;
  trace.debug("[Migration] Adding MPC to existing passkey-only user: {}", userId);
  const auto turn = co_await lockOfUser(userId)->acquire();  // as an enrolment takes it
  if (!turn) co_return turn.error();
  const auto identityId = identityOfHolder(userId, CredentialType::kPasskey, trace);
  if (!identityId) co_return identityId.error();
  trace.debug("[Migration] Found existing identity_id from passkey: {}", *identityId);

  Outcome created = co_await mpcService_->createMpcCredential(userId);
  if (created.error) co_return logged(trace, "[Migration] MPC creation failed", created);
  trace.debug("[Migration] ✓ MPC added to passkey user (migration complete)");
  co_return created;
}

}  // namespace qmt
