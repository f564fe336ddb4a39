#include <functional>

#include "base/fallible.h"
#include "base/json.h"
#include "client/ceremonies/PasskeyService.h"
#include "client/ceremonies/TIRKComponents.h"
#include "client/ceremonies/ceremonies.h"
#include "client/ceremonies/failures.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/endpoints.h"
#include "client/foundation/persistence.h"
#include "client/foundation/webauthnJson.h"

namespace qmt {
namespace tirk {
namespace {

constexpr std::chrono::seconds kRetryDelay{2};

// Unlike the passkey service, this tries twice in all and goes by the error's code alone.
Task<Result<Json>> createPlatformPasskey(Components parts, Json challenge) {
  const Trace trace;
  trace.debug("VNT: Creating REAL iOS passkey via ASAuthorizationController");
  const auto options = creationOptionsIn(challenge);
  if (!options) {
    trace.error("VNT: No publicKey found in server challenge");
    co_return trace.fail(QMTErrorCode::kGeneral, "No publicKey found in server challenge");
  }
  if (const Text unsupported = passkeyNotSupportedReason(*parts)) {
    co_return std::unexpected(passkeysUnsupported(*unsupported, trace));
  }
  trace.debug("VNT: PasskeyProvider initialized with RP ID: {}", parts->passkeyProvider->rpId());
  const Text namedRpId = json::text_member(json::member(*options, "rp"), "id");
  trace.debug("VNT: Server-provided RP ID: {}", namedRpId ? quotedText(*namedRpId) : "(null)");

  PasskeyResult passkey = co_await parts->passkeyProvider->createPasskeyWithChallenge(*options);
  if (!passkey && passkey.error().code == platform::kPasskeyDomainNotAssociated) {
    trace.debug("VNT: AASA verification needed (error 1004), retrying in 2 seconds...");
    co_await onMainQueueAfter(kRetryDelay);
    passkey = co_await parts->passkeyProvider->createPasskeyWithChallenge(*options);
  }
  if (!passkey) {
    trace.error("VNT: Real passkey creation failed: {}", passkey.error().description);
    co_return std::unexpected(PasskeyService::failureOf(passkey.error(), trace));
  }
  trace.debug("VNT: Real passkey creation successful");
  co_return *std::move(passkey);
}

// Gives the relying party's answer to the new passkey.
Task<Result<Json>> registerPasskey(Components parts, std::string userId, Trace trace) {
  trace.debug("VNT: Step 1 - VNT Registration Start");
  const auto challenge = co_await endpoints::vntRegistrationStart(parts->relyingParty, userId);
  if (!challenge) {
    trace.error("VNT: Registration start failed: {}", challenge.error().message());
    co_return challenge;
  }
  trace.debug("VNT: Registration start successful, received PA challenge");
  const auto change = parts->identity->switchQuietlyTo(userId, trace);
  if (!change) co_return std::unexpected(change.error());
  if (change->switched()) {
    trace.debug("VNT: Switching enrollment to use Identity ID: {} (was: {})", change->identityId,
                change->previousConsumerId);
    trace.debug("VNT: Consumer ID updated to Identity ID before key operations");
  }

  trace.debug("VNT: Step 2 - Creating passkey credential (biometric prompt expected)");
  const auto passkey = co_await createPlatformPasskey(parts, *challenge);
  if (!passkey) {
    trace.error("VNT: Passkey credential creation failed: {}", passkey.error().message());
    co_return passkey;
  }
  trace.debug("VNT: Passkey credential created successfully");

  auto reply = co_await endpoints::vntRegistrationFinish(parts->relyingParty, *passkey, userId);
  if (!reply) trace.error("VNT: Registration finish failed: {}", reply.error().message());
  co_return reply;
}

// The passkey's records, and what `alongside` writes, in one step: a user with the passkey's alone
// would seem to have no credential to every check but the passkey's own.
Result<> recordPasskeyWith(const std::string& userId, const Json& passkeyResult, const Trace& trace,
                           const std::function<Result<>()>& alongside = {}) {
  const std::string passkeyId = json::text_member(passkeyResult, "credentialID").value_or("");
  return writeTogether(
      [&]() -> Result<> {
        QMT_TRY(PasskeyService::recordPasskey(userId, passkeyId, trace));
        return alongside ? alongside() : Result<>();
      },
      trace);
}

Result<> switchToIdentityIn(const Json& reply, TIRKComponents& parts, const std::string& userId,
                            const Trace& trace) {
  const auto change = parts.identity->switchQuietlyTo(userId, trace);
  if (!change) return std::unexpected(change.error());
  QMT_TRY(checkIdentityInUse(*parts.fido2Client->config(), reply, trace));
  if (!hasText(json::text_member(reply, "identity_id"))) {
    trace.warn("[VNT] No identity_id in registration start response - MPC credential may fail");
  } else if (change->identityId) {
    trace.debug("[VNT] Configuring MPC credential with consumer_id from mapping: {}",
                change->identityId);
  } else {
    trace.warn("[VNT] Failed to get consumer_id from mapping for userId: {}", userId);
  }
  return {};
}

// What the two-party half of a dual creation needs: a user and the passkey's pairing token.
Result<std::string> pairingOf(const std::string& userId, const Json& passkeyResult,
                              const Trace& trace) {
  if (userId.empty()) {
    trace.error("QMT credential: User ID is missing");
    return trace.fail(QMTErrorCode::kGeneral, "User ID is missing");
  }
  if (const Text token = json::text_member(passkeyResult, "token"); hasText(token)) return *token;
  trace.error("[VNT] No pairing token in passkey result");
  return trace.fail(QMTErrorCode::kGeneral, "Missing pairing token from passkey");
}

// Gives the relying party's answer to the new credential.
Task<Outcome> registerPairedCredential(Components parts, std::string userId,
                                       std::string pairingToken, Trace trace) {
  const auto party = parts->relyingParty;
  const auto start = co_await endpoints::createIdentityThenRegistrationStart(party, userId);
  if (!start) co_return logged(trace, "QMT registration start failed", start.error());
  if (const auto switched = switchToIdentityIn(*start, *parts, userId, trace); !switched) {
    co_return switched.error();
  }

  const Outcome created = co_await ceremonies::internal_webauthnCreate(
      parts->fido2Client, creationOptionsIn(*start).value_or(Json()), pairingToken);
  if (created.error) co_return logged(trace, "QMT MPC round failed", *created.error);

  const auto finish =
      co_await endpoints::registrationFinishAuthenticationStart(party, userId, *created.result);
  if (!finish) co_return logged(trace, "QMT registration finish failed", finish.error());
  RelyingParty::storeMpcCredentialID(json::text_member(*created.result, "rawId"), userId);
  co_return Outcome::success(*finish, created.metadata);
}

Task<Outcome> createPairedCredential(Components parts, std::string userId, Json passkeyResult,
                                     Trace trace) {
  const auto token = pairingOf(userId, passkeyResult, trace);
  if (!token) co_return token.error();
  if (auto unusable = unusableServiceHost(*parts, trace)) co_return *unusable;
  co_return co_await inUsersTurn(
      parts, userId, [&] { return registerPairedCredential(parts, userId, *token, trace); });
}

Task<Outcome> completePair(Components parts, std::string userId, Json passkeyResult, Trace trace) {
  trace.debug("[VNT] Creating QMT MPC credential to complete dual-credential enrollment");
  const auto token = pairingOf(userId, passkeyResult, trace);
  Outcome paired = token ? co_await registerPairedCredential(parts, userId, *token, trace)
                         : Outcome(token.error());
  if (paired.result) {
    Text id = json::text_member(*paired.result, "rawId");
    if (!id) id = parts->relyingParty->credentialIDForUser(userId);
    const auto recorded = recordPasskeyWith(userId, passkeyResult, trace, [&] {
      return MpcService::recordCredential(userId, id, trace);
    });
    if (!recorded) paired = recorded.error();
  }
  if (paired.error) co_return logged(trace, "VNT: QMT credential creation failed", paired);
  trace.info("[VNT] Dual credential enrollment complete");
  co_return paired;
}

Task<Outcome> createDual(Components parts, std::string userId, bool passkeyOnly) {
  // Forgets the prompts counted so far, on every exit.
  struct WindowEnd {
    std::shared_ptr<SecureEnclave> enclave = SecureEnclave::sharedInstance();
    ~WindowEnd() { enclave->endPasskeysOperation(); }
  } const windowEnd;

  const Trace trace;
  trace.debug("VNT: Starting Vantrel {} creation for user: {}",
              passkeyOnly ? "passkey-only" : "dual credential", userId);
  if (auto unusable = passkeyOnly ? std::nullopt : unusableServiceHost(*parts, trace)) {
    co_return *unusable;
  }
  const auto passkeyResult = co_await registerPasskey(parts, userId, trace);
  if (!passkeyResult) co_return passkeyResult.error();
  if (!passkeyOnly) co_return co_await completePair(parts, userId, *passkeyResult, trace);

  trace.info("[VNT] Passkey-only mode: Skipping MPC credential creation (migration scenario)");
  if (const auto recorded = recordPasskeyWith(userId, *passkeyResult, trace); !recorded) {
    co_return recorded.error();
  }
  co_return Outcome::success(*passkeyResult);
}

}  // namespace
}  // namespace tirk

void TIRKClient::vntCreate(std::string userId, bool vntOnly, ResultCompletion completion) {
  const auto create = [parts = components_, userId, vntOnly] {
    return tirk::createDual(parts, userId, vntOnly);
  };
  complete(tirk::inUsersTurn(components_, std::move(userId), create), std::move(completion));
}

void TIRKClient::vntCreatePasskeyCredential(Json challenge, JSONCompletion completion) {
  const auto create = [parts = components_, challenge = std::move(challenge)] {
    return tirk::createPlatformPasskey(parts, challenge);
  };
  tirk::inTurn(components_, create)
      .then(
          [completion = std::move(completion)](const Result<Json>& passkey) {
            if (completion) completion(valueOf(passkey), errorOf(passkey));
          },
          unexpectedFailure);
}

void TIRKClient::createQMTCredentialForVantrel(std::string userId, Json passkeyResult, Text traceId,
                                               ResultCompletion completion) {
  complete(tirk::createPairedCredential(components_, std::move(userId), std::move(passkeyResult),
                                        Trace(std::move(traceId))),
           std::move(completion));
}

}  // namespace qmt
