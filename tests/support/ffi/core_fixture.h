// The C functions behind names and strings, for tests that change one argument at a time.
#pragma once

#include <map>
#include <string>

#include <gmock/gmock.h>

#include "platforms/ffi/prelude.h"
#include "tests/support/results.h"
#include "tests/support/services/AssertionVerifier.h"
#include "tests/support/services/TwoPartyService.h"

namespace qmt::ffi {

using namespace qmt::test;

// Buffers by their names in <qmt/core.h>; a missing one is (NULL, 0). A call's outputs join its
// inputs, so one map carries a device from call to call.
using Buffers = std::map<std::string, std::string>;

// The buffer (NULL, 5).
inline const std::string kNullWithLength = "<null with length>";

inline constexpr const char* kTraceId = "0e2f3f0a-6b1c-4d5e-8f70-123456789abc";
inline constexpr const char* kChallenge = "AAECAwQFBgcICQoLDA0ODw";  // the bytes 0 to 15

GenBuffer lend(const std::string& bytes);
// Copies a buffer of a result and frees it.
std::string take(GenBuffer buffer);

// The JSON object with the members of `changes` replaced, or removed where they are null.
std::string patched(const std::string& object, const Json& changes);

// libfido2's verdict on the JSON of an assertion, given that of the registration.
Fallible<VerifiedAssertion> judge(const std::string& registration, const std::string& assertion);

class CoreCalls {
 public:
  CoreCalls();

  // Each also checks what every result must satisfy: an error comes with no output and code 0,
  // and a success with every output but `metadata` and `trace`.
  Fallible<Buffers> create_start(Buffers in);
  Fallible<Buffers> create_end(Buffers in);
  Fallible<Buffers> get_start(Buffers in);
  Fallible<Buffers> get_end(Buffers in);

  // Adds the service's reply to `mpc_request` as `server_response`.
  Buffers post(Buffers in);

  // Good `options` and `request_options`.
  static Buffers options();
  // Those, with the outputs of a registration; its key share is also there as `keyset`.
  Buffers enrolled();

 protected:
  const std::string enclave_public_key_;
  GenHostArgs host_args_;
  GenCredentialsInfo device_;
  TwoPartyService service_;
};

class CoreTest : public testing::Test, protected CoreCalls {};

}  // namespace qmt::ffi
