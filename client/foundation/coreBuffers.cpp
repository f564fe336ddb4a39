#include "client/foundation/coreBuffers.h"

#include <cstdlib>

#include "base/bytes.h"
#include "base/text.h"

namespace qmt {
namespace {

void release(std::initializer_list<GenBuffer*> buffers) {
  for (GenBuffer* buffer : buffers) {
    if (buffer->data != nullptr) wipe(buffer->data, buffer->len);
    std::free(buffer->data);
    *buffer = {};
  }
}

}  // namespace

GenBuffer bufferOf(ByteView bytes) {
  if (bytes.empty()) return {};
  return {const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
}

ByteView viewOf(const GenBuffer& buffer) {
  if (buffer.data == nullptr) return {};
  return {buffer.data, static_cast<std::size_t>(buffer.len)};
}

std::optional<std::string> digestString(const GenBuffer& buffer) {
  const std::string_view text = text_of(viewOf(buffer));
  if (text.empty() || !check_utf8(text)) return std::nullopt;
  return std::string(text);
}

void releaseBuffers(GenWebAuthnCreateStartResult& record) {
  release({&record.mpc_request, &record.double_encryption_key, &record.client_state,
           &record.creation_options, &record.metadata, &record.trace, &record.error.message});
}

void releaseBuffers(GenWebAuthnGetStartResult& record) {
  release({&record.mpc_request, &record.double_encryption_key, &record.session_id,
           &record.client_state, &record.public_key, &record.webauthn_state,
           &record.request_options, &record.metadata, &record.trace, &record.error.message});
}

void releaseBuffers(GenWebAuthnEndResult& record) {
  release({&record.client_keys, &record.webauthn_state, &record.webauthn_credential,
           &record.metadata, &record.trace, &record.error.message});
}

void releaseBuffers(GenKeysetResult& record) {
  release({&record.keyset, &record.extra_data, &record.error.message, &record.trace});
}

void releaseBuffers(GenSignResult& record) {
  release({&record.signature, &record.keyset, &record.extra_data, &record.metadata,
           &record.error.message, &record.trace});
}

void releaseBuffers(GenBoolResult& record) { release({&record.error.message}); }

}  // namespace qmt
