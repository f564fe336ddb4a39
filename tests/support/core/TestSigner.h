#pragma once

#include <string>

#include "base/p256.h"

namespace qmt::test {

// Stands where the client layer would: this library defines `sign_message_enclave` and
// `buffer_free`, and they sign with one key for the whole process.
const p256::PrivateKey& enclave_key();

// While one lives, the callback answers its thread with this error text, and with a signature too
// if asked to.
class EnclaveRefusal {
 public:
  explicit EnclaveRefusal(std::string text, bool with_signature = false);
  EnclaveRefusal(const EnclaveRefusal&) = delete;
  EnclaveRefusal& operator=(const EnclaveRefusal&) = delete;
  ~EnclaveRefusal();
};

// While one lives, the callback answers its thread with neither a signature nor an error.
class EnclaveSilence {
 public:
  EnclaveSilence();
  EnclaveSilence(const EnclaveSilence&) = delete;
  EnclaveSilence& operator=(const EnclaveSilence&) = delete;
  ~EnclaveSilence();
};

}  // namespace qmt::test
