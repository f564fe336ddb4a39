/*
 * Supplies the two C callbacks for enclave signatures, backed by a software key. The guards set
 * thread-local state that sign_message_enclave consults, so a guard affects only calls made on its
 * own thread. Results are handed out as new[] buffers, which buffer_free releases.
 */
#include "tests/support/core/TestSigner.h"

#include <algorithm>

#include <qmt/core.h>

#include "base/bytes.h"

namespace qmt::test {
namespace {

thread_local std::string refusal;
thread_local bool refusal_signs = false;
thread_local bool silent = false;

// With new[], so that AddressSanitizer notices a core that releases it with free().
GenBuffer copy_of(ByteView bytes) {
  const GenBuffer buffer{new std::uint8_t[bytes.size()], bytes.size()};
  std::ranges::copy(bytes, buffer.data);
  return buffer;
}

}  // namespace

const p256::PrivateKey& enclave_key() {
  // Made on first use; a local static is initialised once even when several threads arrive
  // together, so they get the same key.
  static const auto kKey = p256::PrivateKey::generate();
  return kKey;
}

EnclaveRefusal::EnclaveRefusal(std::string text, bool with_signature) {
  refusal = std::move(text);
  refusal_signs = with_signature;
}
EnclaveRefusal::~EnclaveRefusal() {
  // Clears the text and does not restore an earlier one, so the end of a nested refusal also ends
  // the outer one.
  refusal.clear();
  refusal_signs = false;
}

EnclaveSilence::EnclaveSilence() { silent = true; }
EnclaveSilence::~EnclaveSilence() { silent = false; }

}  // namespace qmt::test

CBasicDataResult sign_message_enclave(const GenCredentialsInfo*, const GenBuffer*,
                                      const GenBuffer* digest) {
  using namespace qmt::test;
  const auto signature = [&] {
    return copy_of(enclave_key().sign_digest({digest->data, digest->len}).value());
  };
  // A refusal wins over a silence when both are alive.
  if (!refusal.empty()) {
    return {.data = refusal_signs ? signature() : GenBuffer{},
            .error = copy_of(qmt::bytes_of(refusal))};
  }
  if (silent) return {};
  return {.data = signature()};
}

// Leaves the buffer empty, so freeing it a second time does nothing.
void buffer_free(GenBuffer* buffer) {
  delete[] buffer->data;
  *buffer = {};
}
