#include "client/ceremonies/Caller.h"
#include "client/ceremonies/CoreStep.h"
#include "client/ceremonies/ceremonies.h"
#include "client/ceremonies/retrieval.h"
#include "client/foundation/AsyncLock.h"
#include "client/foundation/EncryptedStorage.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/identifiers.h"

namespace qmt {
namespace ceremonies {
namespace {

// The credential alone is written in the step that writes the store under its identity id, so a
// store whose own records hold a share under the consumer id had it written beside it.
bool storeRecordsCredential(const ClientIdentity& identity) {
  const auto& consumerId = identity.settings().consumerId;
  return hasText(consumerId) &&
         EncryptedStorage::hasCryptographicKey(identity.storageIdentifier()) &&
         EncryptedStorage::lastIdentityId(identity.storageIdentifier()) == consumerId;
}

// In the store's turn, so that the records and the entry are read as one operation of another
// client or process left them: an un-enrolment removes both in one step.
Task<Outcome> retrieveInTurn(QMTSettings settings, Trace trace, InTurn inTurn) {
  const ClientIdentity identity(std::make_shared<const QMTSettings>(settings));
  const auto turn = co_await lockOfStore(identity.storageIdentifier())->acquire();
  if (!turn) co_return turn.error();
  const auto held = inTurn ? inTurn() : Result<bool>(storeRecordsCredential(identity));
  if (!held) co_return held.error();
  Outcome stored = co_await retrieveCredential(std::move(settings), trace);
  if (!*held || stored.error || stored.result) co_return stored;
  // Without the records, nothing is a consumer who never enrolled. With them, the entry may have
  // missed its write, which the enrolment leaves out on failure; the store keeps its own copy, from
  // which sign-in reads. Only when that is gone too do un-enrolment and a new enrolment bring the
  // credential back.
  auto storage = co_await loadStore(identity);
  if (!storage) {
    trace.error("webauthnRetrieve failed to load the store: {}", storage.error().message());
    co_return storage.error();
  }
  if (!storage->webauthnCredentials) {
    trace.error("webauthnRetrieve found no credential where the device's records keep one");
    co_return SecureEnclave::damagedEntry().error();
  }
  trace.debug("webauthnRetrieve took the credential from the store, its own entry holds none");
  stored.result = *std::move(storage->webauthnCredentials);
  co_return stored;
}

Task<Outcome> retrieveForUser(Client client, std::string userId) {
  const auto caller = Caller::of(std::move(client), userId);
  if (!caller) co_return caller.error();
  co_await adoptUser(*caller, "webauthnRetrieve", Trace());
  co_return co_await retrieveInTurn(caller->identity.settings(), Trace(), {});
}

}  // namespace

Task<Outcome> retrieveCredential(QMTSettings settings, Trace trace) {
  trace.debug("webauthnRetrieve started");
  const Uuid identifier = webauthnStorageIdentifier(settings, settings.consumerId.value_or(""));
  trace.trace("Retrieving WebAuthn credentials for identifier: {}", identifier);

  auto stored = co_await EncryptedStorage::retrieveWebAuthnCredentials(identifier,
                                                                       settings.requiresBiometrics);
  if (!stored) {
    trace.error("webauthnRetrieve failed with error: {}", stored.error().message());
    co_return stored.error();
  }
  Outcome outcome;
  outcome.result = *std::move(stored);
  trace.trace("WebAuthn credentials retrieved successfully: {}",
              outcome.result ? outcome.result->size() : 0);
  trace.debug("webauthnRetrieve completed successfully");
  co_return outcome;
}

Task<Outcome> webauthnRetrieve(Client client, Text traceId, std::optional<bool> requiresBiometrics,
                               InTurn inTurn) {
  QMTSettings settings = *client->config()->snapshot();
  if (requiresBiometrics) settings.requiresBiometrics = *requiresBiometrics;
  return retrieveInTurn(std::move(settings), Trace(std::move(traceId)), std::move(inTurn));
}

}  // namespace ceremonies

void FIDO2Client::webauthnRetrieve(ResultCompletion completion) {
  webauthnRetrieveWithTraceId(std::nullopt, std::move(completion));
}

void FIDO2Client::webauthnRetrieveWithTraceId(TraceId traceId, ResultCompletion completion) {
  complete(ceremonies::webauthnRetrieve(self(), std::move(traceId)), std::move(completion));
}

void FIDO2Client::webauthnRetrieveForUser(std::string userId, ResultCompletion completion) {
  complete(ceremonies::retrieveForUser(self(), std::move(userId)), std::move(completion));
}

}  // namespace qmt
