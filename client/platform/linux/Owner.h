#pragma once

#include <functional>
#include <string>

#include <qmt/platform/LinuxPlatform.h>

namespace qmt::platform {

// The device's owner, as far as the host's two callbacks reach them. A callback that throws
// establishes nothing.
class Owner {
 public:
  using Proof = PresencePrompt::Proof;

  Owner(std::function<bool(const PresencePrompt&)> handler, std::function<OwnerCheck()> check)
      : handler_(std::move(handler)), check_(std::move(check)) {}

  bool canBeAsked() const { return handler_ != nullptr; }
  OwnerCheck check() const;
  Proof strongestProof() const;

  // Blocks until they have answered.
  bool gives(Proof proof, std::string reason) const;

 private:
  std::function<bool(const PresencePrompt&)> handler_;
  std::function<OwnerCheck()> check_;
};

}  // namespace qmt::platform
