#include "tests/support/core/TestSigner.h"

#include <algorithm>

#include <qmt/core.h>

#include "base/bytes.h"

namespace qmt::test {
namespace {

thread_local std::string refusal;
thread_local bool silent = false;

// With new[], so that AddressSanitizer notices a core that releases it with free().
GenBuffer copy_of(ByteView bytes) {
  const GenBuffer buffer{new std::uint8_t[bytes.size()], bytes.size()};
  std::ranges::copy(bytes, buffer.data);
  return buffer;
}

}  // namespace

const p256::PrivateKey& enclave_key() {
  static const auto kKey = p256::PrivateKey::generate();
  return kKey;
}

EnclaveRefusal::EnclaveRefusal(std::string text) { refusal = std::move(text); }
EnclaveRefusal::~EnclaveRefusal() { refusal.clear(); }

EnclaveSilence::EnclaveSilence() { silent = true; }
EnclaveSilence::~EnclaveSilence() { silent = false; }

}  // namespace qmt::test

CBasicDataResult sign_message_enclave(const GenCredentialsInfo*, const GenBuffer*,
                                      const GenBuffer* digest) {
  using namespace qmt::test;
  if (!refusal.empty()) return {.error = copy_of(qmt::bytes_of(refusal))};
  if (silent) return {};
  return {.data = copy_of(enclave_key().sign_digest({digest->data, digest->len}).value())};
}

void buffer_free(GenBuffer* buffer) {
  delete[] buffer->data;
  *buffer = {};
}
