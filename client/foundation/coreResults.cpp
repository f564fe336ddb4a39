#include "client/foundation/coreResults.h"

#include "base/bytes.h"
#include "base/json.h"
#include "client/foundation/EncryptedStorage.h"
#include "client/foundation/jsonValues.h"

namespace qmt {
namespace {

Result<Json> parseOutput(const GenBuffer& buffer, const Trace& trace) {
  auto document = parseDocument(text_of(viewOf(buffer)));
  if (!document) return trace.fail(QMTErrorCode::kJSONParsing, "{}", document.error());
  return std::move(*document);
}

void logExtracted(const GenWebAuthnEndResult& record, const Trace& trace) {
  const ByteView keyset = viewOf(record.client_keys);
  const ByteView state = viewOf(record.webauthn_state);
  trace.debug("digestWebAuthn called - ckeyset buffer: bytes={} len={}",
              fmt::ptr(record.client_keys.data), record.client_keys.len);
  trace.debug("digestWebAuthn extracted data - keysetData: {} (length: {})",
              presentOrNil(!keyset.empty()), keyset.size());
  trace.debug("digestWebAuthn extracted data - webauthnStateData: {} (length: {})",
              presentOrNil(!state.empty()), state.size());
}

void fillMissingId(Json& credential, const Trace& trace) {
  const std::string rawId = json::text_member(credential, "rawId").value_or("");
  if (rawId.empty() || !json::text_member(credential, "id").value_or("").empty()) return;
  trace.debug("Credential 'id' field empty, copying from rawId: {}", rawId);
  credential["id"] = rawId;
}

}  // namespace

std::optional<QMTError> digestError(const GenError& error, std::optional<std::string> traceId) {
  if (error.message.len == 0) return std::nullopt;
  return QMTError::errorFromGenError(error, std::move(traceId));
}

Result<std::optional<Json>> digestMetaData(const GenBuffer& metadata, const Trace& trace) {
  if (metadata.len == 0) return std::optional<Json>();
  return std::optional<Json>(QMT_TRY(parseOutput(metadata, trace)));
}

Result<Json> digestWebAuthn(const GenWebAuthnEndResult& record, EncryptedStorage& storage,
                            const Trace& trace, const std::string& identityId) {
  logExtracted(record, trace);
  Json credential = QMT_TRY(parseOutput(record.webauthn_credential, trace));
  if (!credential.is_object()) {
    return trace.fail(QMTErrorCode::kJSONParsing, "The credential is not a JSON object");
  }
  fillMissingId(credential, trace);

  trace.debug("Storing updated MPC key share to storage.currentKeyset (length: {})",
              viewOf(record.client_keys).size());
  storage.currentKeyset = digestData<SecretBytes>(record.client_keys);
  storage.webauthnState = digestData<SecretBytes>(record.webauthn_state);
  storage.webauthnCredentials = credential;

  if (identityId.empty()) {
    trace.warn("No valid identity_id provided to digestWebAuthn - storage will miss identityId!");
  } else {
    trace.debug("Storing identity_id in EncryptedStorage: {}", identityId);
    storage.identityId = identityId;
  }
  return credential;
}

}  // namespace qmt
