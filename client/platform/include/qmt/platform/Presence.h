// Proof that the device's owner is present.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/platform/Result.h>

namespace qmt::platform {

inline constexpr std::string_view kPresenceErrorDomain = "qmt.platform.presence";
inline constexpr int kPresenceCancelled = -2;
inline constexpr int kPasscodeNotSet = -5;
inline constexpr int kBiometryNotAvailable = -6;
inline constexpr int kBiometryLockedOut = -8;

// The proof that a check accepts.
enum class Policy {
  kBiometrics = 1,   // biometrics alone: the prompt offers no passcode
  kDeviceOwner = 2,  // biometrics or the passcode
};

// The proof that a keychain item or an enclave key demands before it opens.
enum class AccessControl { kNone = 0, kBiometry = 8, kPasscode = 16 };

enum class BiometryType { kNone = 0, kFingerprint = 1, kFace = 2 };

// Asks the owner, and remembers for a while that they answered.
class QMT_API PresenceContext {
 public:
  // Runs once, off the main queue, with no error when the owner proved presence. It may block.
  using Reply = std::function<void(std::optional<Error>)>;

  virtual ~PresenceContext() = default;

  // Why the policy cannot be evaluated now; nothing when it can. Never prompts.
  virtual std::optional<Error> whyUnavailable(Policy policy) const = 0;
  virtual BiometryType biometryType() const = 0;

  // Both prompt, unless a proof that suffices is younger than the reuse duration. The context
  // lives until the reply, and after a success `holds` answers true for at least a few seconds.
  virtual void evaluatePolicy(Policy policy, std::string reason, Reply reply) = 0;
  virtual void evaluateAccessControl(AccessControl access, std::string reason, Reply reply) = 0;

  // Whether what demands `access` opens to this context now. A proof runs out with the reuse
  // duration. Never prompts.
  virtual bool holds(AccessControl access) const = 0;

  // Like evaluateAccessControl, but blocks the calling thread until the owner has answered.
  virtual std::optional<Error> authorize(AccessControl access, std::string reason) = 0;
};

class QMT_API Presence {
 public:
  virtual ~Presence() = default;

  // A context that holds no proof yet. With a reuse duration of zero every evaluation prompts.
  virtual std::shared_ptr<PresenceContext> makeContext(std::chrono::seconds reuseDuration) = 0;
};

}  // namespace qmt::platform
