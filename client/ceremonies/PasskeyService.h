#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qmt/RelyingParty.h>

#include "client/ceremonies/ClientProvider.h"
#include "client/ceremonies/Outcome.h"
#include "client/ceremonies/PasskeyProvider.h"
#include "client/foundation/Trace.h"

namespace qmt {

// Registers and asserts passkeys with the relying party. Hold it by std::shared_ptr. An operation
// for a user fails at once with 1051 when the user id is empty.
class PasskeyService : public std::enable_shared_from_this<PasskeyService> {
 public:
  // Without a client provider, an authentication ends after the passkey.
  PasskeyService(std::shared_ptr<PasskeyProvider> passkeyProvider,
                 std::shared_ptr<RelyingParty> relyingParty, ClientProvider clientProvider = {});
  virtual ~PasskeyService() = default;

  // One platform ceremony. While the device has not tied the application to the relying party, it
  // is tried three times, two seconds apart. A platform error becomes `failureOf` it.
  Task<Result<Json>> createPasskeyWithChallenge(Json creationOptions, Trace trace);
  Task<Result<Json>> authenticatePasskeyWithRetry(Json requestOptions, Trace trace);

  // What the host learns of a failed platform ceremony: 104 for a failure of the device's storage,
  // with the way out for a passkey that is damaged, and otherwise code 0 with its description.
  static QMTError failureOf(const platform::Error& error, const Trace& trace);
  // The 104 of a failed call into the device's passkeys, with the platform's status and no way out.
  static QMTError storageFailureOf(int status, const Trace& trace);

  // Registers a passkey alone, and gives the relying party's answer to it.
  Task<Outcome> createPasskeyCredential(std::string userId, std::string userVerification);
  Task<Outcome> addPasskeyToExistingIdentity(std::string userId, std::string userVerification);

  // Gives the two-party assertion when the relying party chains one to the passkey's, and otherwise
  // the passkey's with the reply's "token" and "identity_id". The start names `mpcCredentialId`
  // for the chain: the user's two-party credential as the caller read it with the user's other
  // records, or none for a user who holds none here. Fails at once with 7 for a user without a
  // passkey. Fails with 104 and the way out when the user's stored passkey id, or the
  // passkey that it names, is damaged or gone from the device. Where the relying party asks only
  // for passkeys that are not the user's, a damaged one fails it with 104 and no way out.
  Task<Outcome> authenticateWithPasskey(std::string userId, std::string userVerification,
                                        std::optional<std::string> mpcCredentialId);

  // Signs in with a passkey that lives on another device. No supported platform can, so this always
  // fails; an override gives the pairing token under "token" and the passkey's "rawId" or "id".
  virtual Task<Outcome> authenticateWithRcr(Json rcr, std::string userId);

  // Notes on this device that the user has this passkey, in place of any they had: its marker and
  // its id, which keeps the form that `credentialId` has. Run it in the transaction of
  // writeTogether that stores what goes with the passkey, so that a crash leaves the one passkey's
  // records or the other's. Fails with 104, and then leaves the earlier passkey's records as they
  // were.
  static Result<> recordPasskey(const std::string& userId, const std::string& credentialId,
                                const Trace& trace);

 private:
  static QMTError missingOptions(const Trace& trace);

  Task<PasskeyResult> assertionWithRetries(Json requestOptions, Trace trace);
  Task<Outcome> assertPasskey(std::string userId, std::string credentialId,
                              std::string userVerification, Trace trace);
  Task<Outcome> chainMpcAuthentication(std::string userId, Json assertion, Json finishReply,
                                       Trace trace);

  const std::shared_ptr<PasskeyProvider> passkeyProvider_;
  const std::shared_ptr<RelyingParty> relyingParty_;
  const ClientProvider clientProvider_;
};

}  // namespace qmt
