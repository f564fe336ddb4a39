#pragma once

#include <expected>
#include <string>

#include <qmt/platform/Result.h>

#include "client/foundation/Result.h"
#include "client/foundation/Task.h"

namespace qmt {

// The gate in front of a two-party authentication. It takes biometrics alone, never the passcode,
// and never reuses an earlier proof.
class BiometricAuthHelper {
 public:
  // Passes at once unless `required`. Fails at once with 1011 when biometrics are unavailable, and
  // with 1013 when the owner does not prove presence. The prompt shows `reason`.
  static Task<Result<>> authenticateIfRequired(bool required, std::string reason);

  // Neither of these prompts.
  static std::expected<void, platform::Error> isBiometricAvailable();
  static std::string biometricCapabilityDescription();
};

}  // namespace qmt
