// Creating the two-party credential.
#include "client/ceremonies/MpcService.h"

#include "base/fallible.h"
#include "base/json.h"
#include "client/ceremonies/PasskeyService.h"
#include "client/ceremonies/ceremonies.h"
#include "client/ceremonies/failures.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/endpoints.h"
#include "client/foundation/persistence.h"
#include "client/foundation/webauthnJson.h"

namespace qmt {
namespace {

QMTError clientGone(const Trace& trace) {
  trace.error(
      "[MPC] clientProvider returned nil — TIRKClient was deallocated during enrollment. "
      "Aborting.");
  return trace.makeError(QMTErrorCode::kGeneral,
                         "Enrollment failed: internal client unavailable. Please retry.");
}

}  // namespace

MpcService::MpcService(std::shared_ptr<RelyingParty> relyingParty,
                       std::shared_ptr<QMTConfig> config, ClientProvider clientProvider)
    : relyingParty_(std::move(relyingParty)),
      config_(std::move(config)),
      clientProvider_(std::move(clientProvider)) {}

Result<std::shared_ptr<FIDO2Client>> MpcService::getClient(const std::string& userId) const {
  if (!clientProvider_) return nullptr;
  return clientProvider_(userId);
}

// Writes to the user defaults report no failure, so they are read back. A marker without its id
// would turn away both an authentication and the next enrolment.
Result<> MpcService::recordCredential(const std::string& userId,
                                      const std::optional<std::string>& credentialId,
                                      const Trace& trace) {
  CredentialManager::storeCredential(userId, credentialId, CredentialType::kMpc);
  if (!hasText(credentialId)) return {};
  RelyingParty::storeMpcCredentialID(credentialId, userId);
  const auto marked = CredentialManager::getCredentialId(userId, CredentialType::kMpc);
  if (marked == RelyingParty::normalizeCredentialId(*credentialId) &&
      marked == RelyingParty::lookupMpcCredentialID(userId)) {
    return {};
  }
  CredentialManager::removeCredential(userId, CredentialType::kMpc);
  return trace.fail(QMTErrorCode::kStorageAccessFailed, "Failed to store the credential ID");
}

Task<Outcome> MpcService::createMpcCredential(std::string userId, Pairing pairing,
                                              bool forceFinish) {
  const auto self = shared_from_this();
  const Trace trace;
  if (userId.empty()) co_return missingUserId(trace, "MPC creation");

  const bool requiresBiometrics = config_->requiresBiometrics();
  const bool linked = pairing.linkedPublicKey.has_value();
  trace.debug(
      "[MPC] Creating MPC credential for user: {} (config.requiresBiometrics: {:d}, forceFinish: "
      "{:d}, linkedPublicKey: {})",
      userId, requiresBiometrics, forceFinish, presentOrAbsent(linked));
  SecureEnclave::sharedInstance()->setRequiresBiometrics(requiresBiometrics);

  auto preparing = linked ? prepareLinked(userId, *pairing.linkedPublicKey, trace)
                          : prepareWithRegistrationStart(userId, trace);
  const auto prepared = co_await std::move(preparing);
  if (!prepared) co_return prepared.error();
  const auto& [client, options] = *prepared;

  // A crash between the share and the records would leave a user whom sign-in cannot find, and one
  // before the passkey's records a user who has only the passkey.
  const ceremonies::Alongside records = [&userId, &trace,
                                         &pairing](const Json& credential) -> Result<> {
    if (pairing.passkeyId) {
      QMT_TRY(PasskeyService::recordPasskey(userId, *pairing.passkeyId, trace));
    }
    const auto id = json::text_member(credential, "rawId");
    return hasText(id) ? recordCredential(userId, id, trace) : Result<>();
  };
  Outcome created;
  if (linked || pairing.token) {
    if (!linked) trace.debug("[MPC] Creating with pairing token (Vantrel mode)");
    created = co_await ceremonies::internal_webauthnCreate(client, options, pairing.token, records);
  } else {
    trace.debug("[MPC] Creating standard MPC credential");
    created = co_await ceremonies::webauthnCreate(client, options, records);
  }
  co_return co_await handleMpcCreationResult(std::move(created), userId, forceFinish, trace);
}

Task<Result<MpcService::Preparation>> MpcService::prepareLinked(std::string userId, Json options,
                                                                Trace trace) {
  trace.debug("[MPC] Using linked QMT publicKey from passkey finish (skipping registrationStart)");
  auto identityId = relyingParty_->identityIDForUser(userId);
  if (!hasText(identityId)) {
    auto stored = requireIdentityMapping(userId, trace);
    if (!stored) co_return std::unexpected(std::move(stored).error());
    identityId = *std::move(stored);
  }
  if (hasText(identityId)) {
    trace.debug("[MPC] Setting consumerId from identity_id: {}", identityId);
    const auto switched = trySetConsumerId(*config_, *identityId, trace);
    if (!switched) co_return std::unexpected(switched.error());
    config_->setIdentityId(identityId);
  }
  auto client = getClient(userId);
  if (!client) co_return std::unexpected(client.error());
  if (!*client) co_return std::unexpected(clientGone(trace));
  co_return Preparation{*std::move(client), std::move(options)};
}

Task<Result<MpcService::Preparation>> MpcService::prepareWithRegistrationStart(std::string userId,
                                                                               Trace trace) {
  const auto reply = co_await endpoints::createIdentityThenRegistrationStart(relyingParty_, userId);
  if (!reply) {
    trace.error("[MPC] Identity creation failed: {}", reply.error().message());
    co_return std::unexpected(reply.error());
  }
  auto options = creationOptionsIn(*reply);
  if (!options) {
    trace.error("[MPC] Missing Public Key in response");
    co_return trace.fail(QMTErrorCode::kMissingArgument, "Missing Public Key in response");
  }
  auto client = getClient(userId);
  if (!client) co_return std::unexpected(client.error());
  if (!*client) co_return std::unexpected(clientGone(trace));
  if (const auto inUse = checkIdentityInUse(*(*client)->config(), *reply, trace); !inUse) {
    co_return std::unexpected(inUse.error());
  }
  co_return Preparation{*std::move(client), *std::move(options)};
}

Task<Outcome> MpcService::handleMpcCreationResult(Outcome created, std::string userId,
                                                  bool forceFinish, Trace trace) {
  if (!created.succeeded()) co_return logged(trace, "[MPC] Credential creation failed", created);

  // The create has recorded the credential with the share.
  if (const auto id = json::text_member(*created.result, "rawId"); !hasText(id)) {
    trace.warn("[MPC] WARNING: No credential ID in MPC result");
  } else {
    relyingParty_->setCredentialID(id, userId);
    trace.debug("[MPC] ✓ MPC credential created and persisted: {}", id);
  }

  if (config_->deferRegistrationFinish() && !forceFinish) {
    trace.debug(
        "[MPC] Registration finish deferred to customer's server (deferRegistrationFinish=YES)");
    trace.debug("[MPC] ✓ MPC credential creation completed (finish deferred)");
    co_return created;
  }

  const auto finish = co_await endpoints::registrationFinishAuthenticationStart(
      relyingParty_, userId, *created.result);
  if (!finish) {
    created.result.reset();
    created.error = finish.error();
    co_return logged(trace, "[MPC] Registration finish failed", created);
  }
  if (const auto identityId = relyingParty_->identityIDForUser(userId); hasText(identityId)) {
    config_->setIdentityId(identityId);
    trace.debug("[MPC] Identity ID propagated to config: {}", identityId);
  }
  trace.debug("[MPC] ✓ MPC credential creation completed successfully");
  co_return created;
}

}  // namespace qmt
