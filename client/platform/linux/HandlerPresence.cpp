/*
 * Asks the owner for a biometric or passcode proof and remembers in each context the latest one
 * and how long it counts. Queued evaluations and the direct authorize() share one path, which
 * checks availability, tries to reuse the proof and only then prompts. A proof sets two deadlines
 * under the context's mutex: one for passing without a new prompt, the other for holds().
 */
#include "client/platform/linux/HandlerPresence.h"

#include <algorithm>
#include <mutex>

namespace qmt::platform {
namespace {

using Proof = Owner::Proof;

// Whoever was told that the owner is present gets this long to act on it. Without it, a proof
// reused in its last moment would run out between the evaluation and the read.
constexpr std::chrono::seconds kGrace{3};

Error presenceError(int code, std::string description) {
  return {std::string(kPresenceErrorDomain), code, std::move(description)};
}

// kNone would come out as biometrics here, so holds() and authorize() deal with it first.
Policy policyFor(AccessControl access) {
  return access == AccessControl::kPasscode ? Policy::kDeviceOwner : Policy::kBiometrics;
}

bool satisfies(Proof proof, Policy policy) {
  return proof == Proof::kBiometrics ||
         (proof == Proof::kPasscode && policy == Policy::kDeviceOwner);
}

}  // namespace

class HandlerPresence::Context final : public PresenceContext,
                                       public std::enable_shared_from_this<Context> {
 public:
  Context(HandlerPresence device, std::chrono::seconds reuseDuration)
      : device_(std::move(device)), reuseDuration_(reuseDuration) {}

  std::optional<Error> whyUnavailable(Policy policy) const override {
    const OwnerCheck check = device_.owner_->check();
    if (policy == Policy::kDeviceOwner) {
      // Locked-out biometrics still pass, since evaluate() then asks for the passcode.
      if (check != OwnerCheck::kNone) return std::nullopt;
      return presenceError(kPasscodeNotSet, "This device cannot verify its owner.");
    }
    if (check == OwnerCheck::kBiometrics) return std::nullopt;
    if (check == OwnerCheck::kBiometricsLockedOut) {
      return presenceError(kBiometryLockedOut, "Biometrics are locked out.");
    }
    return presenceError(kBiometryNotAvailable, "Biometrics are not available on this device.");
  }

  // The host does not say which kind it has.
  BiometryType biometryType() const override { return BiometryType::kNone; }

  void evaluatePolicy(Policy policy, std::string reason, Reply reply) override {
    // The queued work shares ownership of the context, so the caller may drop it before the reply.
    device_.queue_->async([self = shared_from_this(), policy, reason = std::move(reason),
                           reply = std::move(reply)] { reply(self->evaluate(policy, reason)); });
  }

  void evaluateAccessControl(AccessControl access, std::string reason, Reply reply) override {
    device_.queue_->async([self = shared_from_this(), access, reason = std::move(reason),
                           reply = std::move(reply)] { reply(self->authorize(access, reason)); });
  }

  bool holds(AccessControl access) const override {
    if (access == AccessControl::kNone) return true;
    const auto now = device_.clock_->uptime();
    const std::lock_guard lock(mutex_);
    return satisfies(proof_, policyFor(access)) && now < heldUntil_;
  }

  std::optional<Error> authorize(AccessControl access, std::string reason) override {
    if (access == AccessControl::kNone) return std::nullopt;
    return evaluate(policyFor(access), reason);
  }

 private:
  std::optional<Error> evaluate(Policy policy, const std::string& reason) {
    // Comes before the reuse, so an earlier proof does not pass once the device can no longer
    // verify the owner that way.
    if (auto error = whyUnavailable(policy)) return error;
    if (reuse(policy)) return std::nullopt;

    const bool biometrics =
        policy == Policy::kBiometrics || device_.owner_->check() == OwnerCheck::kBiometrics;
    const Proof proof = biometrics ? Proof::kBiometrics : Proof::kPasscode;
    // The mutex is not held during the prompt, so holds() can still answer on other threads.
    if (!device_.owner_->gives(proof, reason)) {
      return presenceError(kPresenceCancelled, "The owner cancelled the authentication.");
    }
    remember(proof);
    return std::nullopt;
  }

  bool reuse(Policy policy) {
    const auto now = device_.clock_->uptime();
    const std::lock_guard lock(mutex_);
    if (!satisfies(proof_, policy) || now >= reusableUntil_) return false;
    // With a reuse duration of 10 s and a proof at 100 s, a reuse at 109 s moves the hold from 110
    // to 112 s, while one at 101 s leaves it at 110. The reuse deadline stays put, so reuses
    // cannot prolong each other.
    heldUntil_ = std::max(heldUntil_, now + kGrace);
    return true;
  }

  void remember(Proof proof) {
    const auto now = device_.clock_->uptime();
    const std::lock_guard lock(mutex_);
    proof_ = proof;
    reusableUntil_ = now + reuseDuration_;
    // With a reuse duration of zero the next evaluation prompts again, yet the proof is held for 3
    // s.
    heldUntil_ = now + std::max(reuseDuration_, kGrace);
  }

  const HandlerPresence device_;
  const std::chrono::seconds reuseDuration_;

  mutable std::mutex mutex_;
  // Satisfies neither policy, so a new context has no proof to reuse.
  Proof proof_ = Proof::kConsent;
  std::chrono::nanoseconds reusableUntil_{};
  std::chrono::nanoseconds heldUntil_{};
};

std::shared_ptr<PresenceContext> HandlerPresence::makeContext(std::chrono::seconds reuseDuration) {
  return std::make_shared<Context>(*this, reuseDuration);
}

}  // namespace qmt::platform
