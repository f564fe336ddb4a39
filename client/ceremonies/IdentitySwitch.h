#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <qmt/FIDO2Client.h>
#include <qmt/RelyingParty.h>

#include "client/foundation/Trace.h"

namespace qmt {

// Points a FIDO2Client at one user's store, by making that user's identity id the consumer id.
// Whatever the result, the consumer id is afterwards not another user's.
class IdentitySwitch {
 public:
  struct Change {
    std::optional<std::string> identityId;  // absent for a user who has none yet
    std::optional<std::string> previousConsumerId;

    bool switched() const { return identityId && identityId != previousConsumerId; }
  };

  IdentitySwitch(std::shared_ptr<FIDO2Client> client, std::shared_ptr<RelyingParty> relyingParty)
      : client_(std::move(client)), relyingParty_(std::move(relyingParty)) {}

  // A user without an identity id keeps a consumer id that belongs to nobody else, such as one that
  // the host configured, and otherwise gets the empty one. An identity id that is no UUID gives the
  // empty one too, and fails with code 0. A stored mapping that holds no text, or that cannot be
  // read, gives the empty one and fails with 104: it is damage, and the error says so and the way
  // out, or a failure of the device's storage.
  Result<Change> switchTo(const std::string& userId, const Trace& trace);
  // The same, for callers who have log lines of their own.
  Result<Change> switchQuietlyTo(const std::string& userId, const Trace& trace);

  // Switches, and gives the client, also under the empty consumer id of an identity id that is no
  // UUID. Fails only as the switch does with 104, when no ceremony may go on.
  Result<std::shared_ptr<FIDO2Client>> clientForUser(const std::string& userId);

 private:
  struct Holder {
    std::string identityId;
    std::string userId;
  };

  void setConsumerId(const std::string& consumerId);
  void noteHolder(const std::string& userId);
  bool mayBelongToAnother(const std::string& consumerId, const std::string& userId);

  const std::shared_ptr<FIDO2Client> client_;
  const std::shared_ptr<RelyingParty> relyingParty_;
  std::mutex mutex_;
  Holder lastHolder_;  // still known when that user's stored mapping is gone
};

}  // namespace qmt
