#pragma once

#include <qmt/platform/Passkeys.h>
#include <qmt/platform/Queue.h>

#include "client/platform/linux/Owner.h"
#include "client/platform/linux/PasskeyStore.h"

namespace qmt::platform {

// A WebAuthn authenticator in software, with ES256 keys. Every ceremony prompts the owner.
class SoftwarePasskeys final : public PasskeyAuthenticator,
                               public std::enable_shared_from_this<SoftwarePasskeys> {
 public:
  // Ceremonies run on `workers`, their replies on `replies`.
  SoftwarePasskeys(std::shared_ptr<Database> database, std::shared_ptr<const Owner> owner,
                   std::shared_ptr<Queue> workers, std::shared_ptr<Queue> replies)
      : store_(std::move(database)),
        owner_(std::move(owner)),
        workers_(std::move(workers)),
        replies_(std::move(replies)) {}

  void perform(PasskeyRequest request, Window anchor, Reply reply) override;

 private:
  using Outcome = std::expected<PasskeyCredential, Error>;

  Result<PasskeyCredential> runCeremony(const PasskeyRequest& request);
  Outcome run(const PasskeyRegistrationRequest& request);
  Outcome run(const PasskeyAssertionRequest& request);

  // Once the owner has consented: whether they were verified, too.
  std::expected<bool, Error> askOwner(PasskeyVerification verification, std::string reason) const;

  PasskeyStore store_;
  std::shared_ptr<const Owner> owner_;
  std::shared_ptr<Queue> workers_;
  std::shared_ptr<Queue> replies_;
};

}  // namespace qmt::platform
