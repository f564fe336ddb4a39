#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qmt/QMTConfig.h>
#include <qmt/RelyingParty.h>

#include "client/ceremonies/ClientProvider.h"
#include "client/ceremonies/Outcome.h"
#include "client/foundation/Trace.h"

namespace qmt {

// Creates and uses a user's two-party credential. Hold it by std::shared_ptr. An operation fails at
// once with 1051 when the user id is empty. It relies on the configuration's consumer id until it
// ends, so operations for different users must not overlap.
class MpcService : public std::enable_shared_from_this<MpcService> {
 public:
  // What a passkey ceremony hands on to the creation that follows it.
  struct Pairing {
    std::optional<std::string> token;
    // Creation options, which spare the creation a registration start of its own.
    std::optional<Json> linkedPublicKey;
    // The id of the passkey that the relying party has just registered, whose records the creation
    // writes with its own: the device then holds both credentials or neither.
    std::optional<std::string> passkeyId;
  };

  MpcService(std::shared_ptr<RelyingParty> relyingParty, std::shared_ptr<QMTConfig> config,
             ClientProvider clientProvider);

  Result<std::shared_ptr<FIDO2Client>> getClient(const std::string& userId) const;

  // Gives the new credential. It is recorded on the device before the registration is finished, and
  // stays recorded when the finish fails. A finish that the configuration defers to the host's
  // server is made only with `forceFinish`.
  Task<Outcome> createMpcCredential(std::string userId, Pairing pairing = {},
                                    bool forceFinish = false);

  // Gives an assertion for the host's server to check. Fails at once with 7 for a user without the
  // credential, and as BiometricAuthHelper does when the configuration requires biometrics.
  Task<Outcome> authenticateWithMpc(std::string userId);

  // Notes on this device that the user has the credential. Fails with 104, and then leaves no
  // marker.
  static Result<> recordCredential(const std::string& userId,
                                   const std::optional<std::string>& credentialId,
                                   const Trace& trace);

 private:
  // What a create ceremony runs on.
  struct Preparation {
    std::shared_ptr<FIDO2Client> client;
    Json options;
  };

  Task<Result<Preparation>> prepareLinked(std::string userId, Json options, Trace trace);
  Task<Result<Preparation>> prepareWithRegistrationStart(std::string userId, Trace trace);
  Task<Outcome> handleMpcCreationResult(Outcome created, std::string userId, bool forceFinish,
                                        Trace trace);

  Task<Outcome> performMpcAuthentication(std::string userId, std::string credentialId, Trace trace);

  const std::shared_ptr<RelyingParty> relyingParty_;
  const std::shared_ptr<QMTConfig> config_;
  const ClientProvider clientProvider_;
};

}  // namespace qmt
