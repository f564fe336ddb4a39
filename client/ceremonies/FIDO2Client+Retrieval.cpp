#include "client/ceremonies/Caller.h"
#include "client/ceremonies/ceremonies.h"
#include "client/ceremonies/retrieval.h"
#include "client/foundation/EncryptedStorage.h"
#include "client/foundation/identifiers.h"

namespace qmt {
namespace ceremonies {
namespace {

Task<Outcome> retrieveForUser(Client client, std::string userId) {
  const auto caller = Caller::of(std::move(client), userId);
  if (!caller) co_return caller.error();
  co_await adoptUser(*caller, "webauthnRetrieve", Trace());
  co_return co_await retrieveCredential(caller->identity.settings(), Trace());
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

Task<Outcome> webauthnRetrieve(Client client, Text traceId,
                               std::optional<bool> requiresBiometrics) {
  QMTSettings settings = *client->config()->snapshot();
  if (requiresBiometrics) settings.requiresBiometrics = *requiresBiometrics;
  return retrieveCredential(std::move(settings), Trace(std::move(traceId)));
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
