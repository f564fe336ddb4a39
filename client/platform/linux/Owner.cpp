#include "client/platform/linux/Owner.h"

#include "client/platform/RunGuarded.h"

namespace qmt::platform {

OwnerCheck Owner::check() const {
  if (!handler_) return OwnerCheck::kNone;
  if (!check_) return OwnerCheck::kBiometrics;
  OwnerCheck answer = OwnerCheck::kNone;
  runGuarded([&] { answer = check_(); });
  return answer;
}

Owner::Proof Owner::strongestProof() const {
  const OwnerCheck available = check();
  if (available == OwnerCheck::kBiometrics) return Proof::kBiometrics;
  return available == OwnerCheck::kNone ? Proof::kConsent : Proof::kPasscode;
}

bool Owner::gives(Proof proof, std::string reason) const {
  bool approved = false;
  if (handler_) runGuarded([&] { approved = handler_({proof, std::move(reason)}); });
  return approved;
}

}  // namespace qmt::platform
