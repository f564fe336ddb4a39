/*
 * Provides the shared instance, works out which proof of presence the device can give, asks the
 * owner for it, and keeps the prompt count for passkeys operations. biometryState classifies the
 * device, and getBioSecAccessControlWithState turns that state into the requirement for keys and
 * prompts. Prompts pass through awaitOwner, which makes an awaitable task of a platform callback.
 * The passkeys flag and the count are read and changed under mutex_.
 */
#include "client/foundation/SecureEnclave.h"

#include "client/foundation/awaitCompletion.h"

namespace qmt {
namespace {

using platform::AccessControl;
using platform::Policy;
using Refusal = std::optional<platform::Error>;

// A reply that the platform drops counts as a refusal.
template <class Evaluate>
Task<Refusal> awaitOwner(Evaluate evaluate) {
  const auto reply = co_await awaitCompletion<Refusal>(evaluate);
  // The outer optional is empty when no reply came, the inner one when there was no refusal.
  // Filling in an error keeps a dropped reply from passing as proof.
  co_return reply.value_or(platform::Error::fromStatus(platform::Status::kInteractionNotAllowed));
}

}  // namespace

SecureEnclave::SecureEnclave(const std::shared_ptr<const platform::Platform>& platform)
    : platform_(platform),
      authContext_(platform->presence->makeContext(kBiometricSessionTimeout)) {}

std::shared_ptr<SecureEnclave> SecureEnclave::sharedInstance() {
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<SecureEnclave> instance;
  };
  // Never destroyed: queued work may still ask while the process exits.
  static Slot& slot = *new Slot;

  const auto installed = platform::current();
  const auto isCurrent = [&] {
    // Must be called with the slot's mutex held. A platform that has been released locks to null
    // and so does not match the installed one.
    return slot.instance && slot.instance->platform_.lock() == installed;
  };
  if (const std::lock_guard lock(slot.mutex); isCurrent()) return slot.instance;

  // Made, and its predecessor released, outside the lock, since the platform may be the host's.
  std::shared_ptr<SecureEnclave> other(new SecureEnclave(installed));
  const std::lock_guard lock(slot.mutex);
  // Another thread may have installed an instance while this one was being made, so the test is
  // repeated. After the swap `other` holds the predecessor; it is declared before the lock and
  // therefore destroyed after the mutex is released.
  if (!isCurrent()) slot.instance.swap(other);
  return slot.instance;
}

BiometryState SecureEnclave::biometryState(bool requiresBiometrics) const {
  if (!requiresBiometrics) return BiometryState::kNotRequired;
  const Refusal obstacle = authContext_->whyUnavailable(Policy::kBiometrics);
  if (!obstacle) return BiometryState::kAvailable;
  // The code is compared together with its domain, since the same number may mean something else
  // in another domain. Lockout is tested before the passcode, so it is not reported as
  // kPasscodeOnly.
  if (obstacle->domain == platform::kPresenceErrorDomain &&
      obstacle->code == platform::kBiometryLockedOut) {
    return BiometryState::kLockedOut;
  }
  return authContext_->whyUnavailable(Policy::kDeviceOwner) ? BiometryState::kUnavailable
                                                            : BiometryState::kPasscodeOnly;
}

AccessControl SecureEnclave::getBioSecAccessControlWithState(BiometryState state) {
  if (state == BiometryState::kNotRequired) return AccessControl::kNone;
  // kLockedOut and kUnavailable also demand biometry: a passing lockout must not produce keys that
  // a passcode opens.
  return state == BiometryState::kPasscodeOnly ? AccessControl::kPasscode
                                               : AccessControl::kBiometry;
}

Task<BiometryState> SecureEnclave::checkBiometryState(bool requiresBiometrics) {
  // The coroutine keeps its own reference, since the instance may be released while the owner is
  // being asked.
  const auto context = authContext_;
  const BiometryState state = biometryState(requiresBiometrics);
  if (state == BiometryState::kAvailable || state == BiometryState::kPasscodeOnly) {
    const Policy policy =
        state == BiometryState::kAvailable ? Policy::kBiometrics : Policy::kDeviceOwner;
    co_await awaitOwner([&](auto reply) {
      context->evaluatePolicy(policy, "Access secure enclave for high security features", reply);
    });
  }
  co_return state;
}

Task<Refusal> SecureEnclave::evaluateAccessControl(bool requiresBiometrics, std::string reason) {
  const AccessControl access = getBioSecAccessControlWithState(biometryState(requiresBiometrics));
  return awaitOwner(
      [&](auto reply) { authContext_->evaluateAccessControl(access, std::move(reason), reply); });
}

void SecureEnclave::beginPasskeysOperation() {
  const std::lock_guard lock(mutex_);
  isPasskeysOperationActive_ = true;
}

void SecureEnclave::endPasskeysOperation() {
  // The flag and the count change under one lock, so no reader sees the operation ended with its
  // old count.
  const std::lock_guard lock(mutex_);
  isPasskeysOperationActive_ = false;
  biometricPromptCount_ = 0;
}

bool SecureEnclave::isPasskeysOperationActive() const {
  const std::lock_guard lock(mutex_);
  return isPasskeysOperationActive_;
}

std::int64_t SecureEnclave::biometricPromptCount() const {
  const std::lock_guard lock(mutex_);
  return biometricPromptCount_;
}

bool SecureEnclave::shouldSkipBiometricPrompt() const {
  const std::lock_guard lock(mutex_);
  // Reads the fields directly, because the getters would lock the same non-recursive mutex again.
  // During an operation a count of 0 gives false, so the owner is asked; once the count is 1 the
  // result is true until the operation ends.
  return isPasskeysOperationActive_ && biometricPromptCount_ > 0;
}

void SecureEnclave::incrementBiometricPromptCount() {
  const std::lock_guard lock(mutex_);
  ++biometricPromptCount_;
}

}  // namespace qmt
