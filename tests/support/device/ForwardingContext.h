/*
 * Gives presence contexts a base for wrappers: each method hands its arguments to the real context
 * and returns that context's answer, so a subclass changes only what it overrides.
 */
#pragma once

#include <qmt/platform/Presence.h>

namespace qmt::test {

// Passes every call on; a wrapper overrides the ones that it cares about.
class ForwardingContext : public platform::PresenceContext {
 public:
  using AccessControl = platform::AccessControl;
  using Policy = platform::Policy;

  // The real context must not be null, since the methods use it unchecked.
  explicit ForwardingContext(std::shared_ptr<PresenceContext> real) : real_(std::move(real)) {}

  std::optional<platform::Error> whyUnavailable(Policy policy) const override {
    return real_->whyUnavailable(policy);
  }
  platform::BiometryType biometryType() const override { return real_->biometryType(); }
  void evaluatePolicy(Policy policy, std::string reason, Reply reply) override {
    real_->evaluatePolicy(policy, std::move(reason), std::move(reply));
  }
  void evaluateAccessControl(AccessControl access, std::string reason, Reply reply) override {
    real_->evaluateAccessControl(access, std::move(reason), std::move(reply));
  }
  bool holds(AccessControl access) const override { return real_->holds(access); }
  std::optional<platform::Error> authorize(AccessControl access, std::string reason) override {
    return real_->authorize(access, std::move(reason));
  }

 private:
  // Shared, so the real context lives at least as long as its wrapper. Being private, it is
  // reached from a subclass by calling the base's version of a method.
  std::shared_ptr<PresenceContext> real_;
};

}  // namespace qmt::test
