#include "client/ceremonies/stepResults.h"

#include <qmt/platform/Platform.h>

#include "base/bytes.h"
#include "base/json.h"
#include "client/ceremonies/stepSkeleton.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/coreResults.h"
#include "client/foundation/identifiers.h"
#include "client/foundation/jsonValues.h"
#include "client/foundation/persistence.h"

namespace qmt::ceremonies {
namespace {

void logCoreTrace(const CoreStep& step, const GenBuffer& data, std::string_view function) {
  if (viewOf(data).empty()) return;
  step.client->logTraceData(data, step.trace.id());
  step.trace.trace("Received trace data from {}", function);
}

std::optional<Json> startMetadata(const GenBuffer& buffer) {
  if (viewOf(buffer).empty()) return std::nullopt;
  auto metadata = parseDocument(text_of(viewOf(buffer)));
  if (metadata) return std::optional<Json>(std::in_place, *std::move(metadata));
  logger.debug("Failed to parse metadata: {}", metadata.error());
  return std::nullopt;
}

// Fills in the fields that both kinds of start result have.
template <class StartResult, class Record>
Result<std::shared_ptr<StartResult>> convertStart(const CoreStep& step, const Record& record,
                                                  std::string_view function) {
  logCoreTrace(step, record.trace, function);
  if (!viewOf(record.error.message).empty()) {
    const std::string message = digestString(record.error.message).value_or("Unknown error");
    step.trace.error("{} error: {}", function, message);
    return step.trace.fail(QMTErrorCode::kGeneral, "{}", message);
  }

  auto result = std::make_shared<StartResult>();
  result->mpcRequest = to_bytes(viewOf(record.mpc_request));
  result->doubleEncryptionKey = to_secret(viewOf(record.double_encryption_key));
  result->clientState = to_secret(viewOf(record.client_state));
  result->metadata = startMetadata(record.metadata);
  step.trace.debug("{} completed successfully", function);
  return result;
}

// How an end step speaks of its work in the log.
struct EndLines {
  std::string_view ceremony;
  std::string_view function;
  bool reportsKeys;
  std::string_view product;
  std::string_view stored;
  std::string_view synchronized;
};

constexpr EndLines kCreateEnd{"enrolment",   "webauthn_create_end",
                              true,          "credentialData",
                              "credentials", "credentials should now be persisted"};
constexpr EndLines kGetEnd{"sign-in",       "webauthn_get_end", false,
                           "assertionData", "key share",        "updated MPC key share persisted"};
constexpr EndLines kGetFinish{"sign-in",   "webauthn_get_end",
                              true,        "credentialData",
                              "key share", "updated key share should now be persisted"};

Result<> checkRecord(const CoreStep& step, const GenWebAuthnEndResult& record,
                     const EndLines& lines) {
  logCoreTrace(step, record.trace, lines.function);
  const auto error = QMTClient::handleQMTError(record.error, step.trace.id());

  const auto present = [](const GenBuffer& buffer) { return yesOrNo(buffer.data != nullptr); };
  step.trace.debug(
      "{} FFI result - error: {}, webauthn_state present: {}, webauthn_credential present: {}{}{}",
      lines.function, error ? error->message() : "none", present(record.webauthn_state),
      present(record.webauthn_credential), lines.reportsKeys ? ", client_keys present: " : "",
      lines.reportsKeys ? present(record.client_keys) : "");
  if (error) return std::unexpected(*error);
  return {};
}

Result<Json> digest(CoreStep& step, const GenWebAuthnEndResult& record, const EndLines& lines) {
  // Stored over the good pair, an empty share or state would lock the user out.
  if (viewOf(record.client_keys).empty() || viewOf(record.webauthn_state).empty()) {
    return step.trace.fail(QMTErrorCode::kCryptographyFailed,
                           "{} returned no key share or no WebAuthn state", lines.function);
  }
  auto credential = digestWebAuthn(record, step.storage, step.trace,
                                   step.identity.settings().consumerId.value_or(""));
  step.trace.debug("digestWebAuthn completed - {}: {}, error: {}", lines.product,
                   presentOrNil(credential.has_value()),
                   credential ? "none" : credential.error().message());
  return credential;
}

// A failure here does not fail the ceremony: the entry is left out of the step that writes the
// store, and the store's own copy of the credential answers in its place.
void storeCredentialAlone(const CoreStep& step) {
  const EncryptedStorage& storage = step.storage;
  if (!storage.webauthnCredentials || !storage.identityId) return;

  const Uuid identifier = webauthnStorageIdentifier(step.identity.settings(), *storage.identityId);
  step.trace.debug("Storing WebAuthn credentials separately for identityId: {} with identifier: {}",
                   storage.identityId, identifier);
  const auto stored = EncryptedStorage::storeWebAuthnCredentials(
      *storage.webauthnCredentials, identifier, storage.requiresBiometrics());
  if (stored) {
    step.trace.debug("Separate WebAuthn credentials stored successfully");
  } else {
    step.trace.error("Failed to store separate WebAuthn credentials: {}", stored.error().message());
  }
}

// Run in the transaction that writes the store. Another process's reset of the device, which takes
// no turn, may have come since the store was loaded: the storage then holds nothing of the user's,
// perhaps in a new file, and a share written there would belong to nobody and refuse the user's
// next enrolment as another's. So the installation id must be the one that named the store, a store
// that held a share must still be there, and the records that showed it holding a credential must
// still do so.
Result<> checkNotReset(const CoreStep& step, const EndLines& lines) {
  const auto unreadable = [&](platform::Status status) {
    return step.trace.fail(QMTErrorCode::kStorageAccessFailed,
                           "The device could not tell whether it was reset during this {}, which "
                           "stored nothing; try again: OSStatus={}",
                           lines.ceremony, status);
  };
  bool kept = step.storage.installationId.has_value();
  if (kept) {
    const auto held = holdsInstallationId(step.identity.settings(), *step.storage.installationId);
    if (!held) return unreadable(held.error());
    kept = *held;
  }
  if (kept && step.loadedShare) {
    const auto entry = SecureEnclave::hasBioProtectedEntry(step.storage.identifier());
    if (!entry) return unreadable(entry.error());
    kept = *entry;
  }
  if (kept && step.recordsHold) kept = QMT_TRY(step.recordsHold());
  if (kept) return {};
  return resetDuring(step.trace, lines.ceremony);
}

// The store, the credential's own entry and what goes alongside become durable in one step, before
// success is told.
Result<> persist(const CoreStep& step, const EndLines& lines, const Json& product,
                 const Alongside& alongside = {}) {
  step.trace.debug("About to synchronize storage with identifier: {}", step.storage.identifier());
  const Result<> written = writeTogether(
      [&]() -> Result<> {
        QMT_TRY(checkNotReset(step, lines));
        QMT_TRY(step.storage.synchronize());
        storeCredentialAlone(step);
        return alongside ? alongside(product) : Result<>();
      },
      step.trace);
  if (!written) {
    step.trace.error("CRITICAL: Storage synchronization failed - {} not persisted! Error: {}",
                     lines.stored, written.error().message());
    return written;
  }
  step.trace.debug("Storage synchronization successful - {}", lines.synchronized);
  return {};
}

// A relying party refuses a credential whose byte strings are not texts; this tells why.
void logCredentialShape(const Json& credential, const Trace& trace) {
  trace.debug("credentialData JSON length: {}", LengthOf{credential});
  const auto kind = [](const Json& holder, std::string_view name) {
    return json::member(holder, name).type_name();
  };
  const auto expectText = [&](const Json& holder, std::string_view name) {
    if (json::member(holder, name).is_string()) return;
    trace.warn("[DIGEST TYPE ERROR] {} is {}, not NSString!", name, kind(holder, name));
  };

  if (const Json* response = json::object_member(credential, "response")) {
    trace.debug(
        "[DIGEST TYPES] id={}, rawId={}, response={}, clientDataJSON={}, attestationObject={}",
        kind(credential, "id"), kind(credential, "rawId"), response->type_name(),
        kind(*response, "clientDataJSON"), kind(*response, "attestationObject"));
    expectText(*response, "clientDataJSON");
    expectText(*response, "attestationObject");
  }
  expectText(credential, "rawId");
  expectText(credential, "id");
  if (credential.contains("rawId")) trace.debug("credentialData rawId: {}", credential["rawId"]);
}

Result<Json> digestNewCredential(CoreStep& step, const GenWebAuthnEndResult& record) {
  QMT_TRY(checkRecord(step, record, kCreateEnd));
  step.trace.trace("About to call digestWebAuthn to process credentials");
  step.trace.debug("Storage state before digestWebAuthn - storageIdentifier: {}",
                   step.storage.identifier());
  Json credential = QMT_TRY(digest(step, record, kCreateEnd));
  logCredentialShape(credential, step.trace);
  return credential;
}

Result<Json> digestFinishedAssertion(CoreStep& step, const GenWebAuthnEndResult& record) {
  const auto checked = checkRecord(step, record, kGetFinish);
  if (viewOf(record.client_keys).empty()) {
    step.trace.warn(
        "WARNING: webauthn_get_end returned empty or nil client_keys! This will cause subsequent "
        "auth failures!");
  } else {
    step.trace.debug("webauthn_get_end returned client_keys with length: {}",
                     record.client_keys.len);
  }
  QMT_TRY(checked);
  step.trace.trace(
      "About to call digestWebAuthn to process credentials and store updated key share");
  return digest(step, record, kGetFinish);
}

}  // namespace

Started createStartResultFromC(const CoreStep& step, const GenWebAuthnCreateStartResult& record) {
  auto result =
      QMT_TRY(convertStart<WebAuthnCreateStartResult>(step, record, "webauthn_create_start"));
  result->creationOptions = to_bytes(viewOf(record.creation_options));
  return result;
}

Started getStartResultFromC(const CoreStep& step, const GenWebAuthnGetStartResult& record) {
  auto result = QMT_TRY(convertStart<WebAuthnGetStartResult>(step, record, "webauthn_get_start"));
  result->sessionId = to_bytes(viewOf(record.session_id));
  result->publicKey = to_bytes(viewOf(record.public_key));
  result->webauthnState = to_secret(viewOf(record.webauthn_state));
  result->requestOptions = to_bytes(viewOf(record.request_options));
  return result;
}

Result<Json> commitCreateEnd(CoreStep& step, const GenWebAuthnEndResult& record,
                             const Alongside& alongside) {
  auto credential = digestNewCredential(step, record);
  if (!credential) {
    step.trace.error("webauthn_create_end error before storage sync: {}",
                     credential.error().message());
    return credential;
  }
  if (const auto written = persist(step, kCreateEnd, *credential, alongside); !written) {
    step.trace.error(
        "ENROLLMENT FAILURE: credentialData was generated but storage operation failed: {}",
        written.error().message());
    return std::unexpected(written.error());
  }
  step.trace.debug("webauthn_create_end completed successfully");
  return credential;
}

Result<Json> commitGetEnd(CoreStep& step, const GenWebAuthnEndResult& record) {
  QMT_TRY(checkRecord(step, record, kGetEnd));
  Json assertion = QMT_TRY(digest(step, record, kGetEnd));
  QMT_TRY(persist(step, kGetEnd, assertion));
  return assertion;
}

Result<Json> commitGetFinish(CoreStep& step, const GenWebAuthnEndResult& record) {
  auto assertion = digestFinishedAssertion(step, record);
  if (!assertion) {
    step.trace.error("webauthn_get_end error: {}", assertion.error().message());
    return assertion;
  }
  QMT_TRY(persist(step, kGetFinish, *assertion));
  step.trace.debug("webauthn_get_end completed successfully");
  return assertion;
}

}  // namespace qmt::ceremonies
