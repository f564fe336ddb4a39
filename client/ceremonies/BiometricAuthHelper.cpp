/*
 * Asks the platform's presence service for a biometric proof and turns its answers into results. A
 * required authentication first checks availability, so an unavailable sensor ends it before any
 * prompt, and then suspends until the prompt is answered. Each query and each prompt works on a
 * context of its own, so no state passes between calls.
 */
#include "client/ceremonies/BiometricAuthHelper.h"

#include <qmt/platform/Platform.h>

#include "client/foundation/Trace.h"
#include "client/foundation/awaitCompletion.h"

namespace qmt {
namespace {

constexpr auto kPolicy = platform::Policy::kBiometrics;

std::shared_ptr<platform::PresenceContext> newContext() {
  return platform::presence()->makeContext(std::chrono::seconds::zero());
}

// The platform's own description wins; the fixed text stands in only when that is empty, so the
// error always has a message.
std::unexpected<QMTError> refusal(QMTErrorCode code, const platform::Error& cause,
                                  std::string_view unexplained) {
  return Trace().fail(code, "{}", cause.description.empty() ? unexplained : cause.description);
}

}  // namespace

Task<Result<>> BiometricAuthHelper::authenticateIfRequired(bool required, std::string reason) {
  if (!required) co_return Result<>();
  if (const auto available = isBiometricAvailable(); !available) {
    co_return refusal(QMTErrorCode::kBiometricsUnavailable, available.error(),
                      "Biometric authentication not available");
  }

  // The outer optional is empty when no answer came, the inner one when the platform reported
  // success. value_or turns a missing answer into a default error, which takes the failure branch
  // below.
  const auto answer = co_await awaitCompletion<std::optional<platform::Error>>(
      [&](auto resolve) { newContext()->evaluatePolicy(kPolicy, reason, resolve); });
  // A platform that never answers has proven nothing.
  if (const auto failure = answer.value_or(platform::Error())) {
    co_return refusal(QMTErrorCode::kBiometricsFailed, *failure, "Biometric authentication failed");
  }
  co_return Result<>();
}

std::expected<void, platform::Error> BiometricAuthHelper::isBiometricAvailable() {
  if (auto why = newContext()->whyUnavailable(kPolicy)) return std::unexpected(*std::move(why));
  return {};
}

std::string BiometricAuthHelper::biometricCapabilityDescription() {
  if (const auto available = isBiometricAvailable(); !available) {
    return "Biometric authentication not available: " + available.error().description;
  }
  // Reached only when biometrics are available, so a type without a name of its own still counts
  // as available.
  switch (newContext()->biometryType()) {
    case platform::BiometryType::kFace:
      return "Face ID available";
    case platform::BiometryType::kFingerprint:
      return "Touch ID available";
    default:
      return "Biometric authentication available";
  }
}

}  // namespace qmt
