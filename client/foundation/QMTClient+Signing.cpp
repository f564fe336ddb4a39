// The core's signing callback, and the client methods behind it.
#include <algorithm>

#include <qmt/QMTClient.h>
#include <qmt/QMTInstanceRegistry.h>

#include "base/bytes.h"
#include "base/uuid.h"
#include "client/foundation/Logger.h"
#include "client/foundation/SigningScope.h"
#include "client/foundation/Task.h"
#include "client/foundation/coreBuffers.h"

namespace qmt {
namespace {

thread_local const ClientIdentity* callingSigner = nullptr;

// For QMTClient::bufferFree to release.
GenBuffer allocatedCopy(ByteView bytes) {
  if (bytes.empty()) return {};
  auto* copy = new std::uint8_t[bytes.size()];
  std::ranges::copy(bytes, copy);
  return {copy, bytes.size()};
}

CBasicDataResult toRecord(const Result<Bytes>& signature) {
  if (signature) return {.data = allocatedCopy(*signature)};
  return {.error = allocatedCopy(bytes_of(signature.error().description()))};
}

CBasicDataResult failure(QMTErrorCode code, const std::string& detail) {
  return toRecord(std::unexpected(QMTError::errorWithCode(code, detail)));
}

// Whether the request names the installation whose id the signer read.
bool isOf(const ClientIdentity& signer, const GenCredentialsInfo& credentials) {
  return credentials.installation_id && signer.installationId() &&
         Uuid::parse(credentials.installation_id) == *signer.installationId();
}

CBasicDataResult signFor(const GenCredentialsInfo& credentials, const GenBuffer& digest) {
  // The client that makes the call is of that installation whatever the registry holds, which a
  // host may have cleared.
  if (callingSigner && isOf(*callingSigner, credentials)) {
    return toRecord(callingSigner->signMessageSecure(viewOf(digest)));
  }
  const auto client = QMTInstanceRegistry::clientForCredentials(credentials);
  if (!client) {
    logger.error("QMTClient instance not found for installationId: {}",
                 credentials.installation_id ? credentials.installation_id : "<null>");
    return failure(QMTErrorCode::kClientNotRegistered,
                   "Client state corrupted, re-enrollment required");
  }
  return client->signMessageEnclave(digest);
}

}  // namespace

SigningScope::SigningScope(const ClientIdentity& signer)
    : outer_(std::exchange(callingSigner, &signer)) {}

SigningScope::~SigningScope() { callingSigner = outer_; }

CBasicDataResult QMTClient::signMessageEnclave(const GenBuffer& digest) const {
  return toRecord(ClientIdentity::of(*this).signMessageSecure(viewOf(digest)));
}

void QMTClient::bufferFree(GenBuffer& buffer) {
  delete[] buffer.data;
  buffer = {};
}

}  // namespace qmt

CBasicDataResult sign_message_enclave(const GenCredentialsInfo* credentials,
                                      const GenBuffer* /*host_url*/, const GenBuffer* digest) {
  try {
    return qmt::signFor(credentials ? *credentials : GenCredentialsInfo{},
                        digest ? *digest : GenBuffer{});
  } catch (...) {
    return qmt::failure(qmt::QMTErrorCode::kCryptographyFailed, qmt::currentExceptionText());
  }
}

void buffer_free(GenBuffer* buffer) {
  if (buffer) qmt::QMTClient::bufferFree(*buffer);
}
