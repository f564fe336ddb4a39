#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qmt/EnrollmentState.h>
#include <qmt/FIDO2Client.h>
#include <qmt/QMTClient.h>
#include <qmt/RelyingParty.h>

namespace qmt {

struct TIRKComponents;

using ErrorCompletion = std::function<void(std::optional<QMTError> error)>;
// `verified` is true exactly when there is no error.
using VerificationCompletion = std::function<void(bool verified, std::optional<QMTError> error)>;

// Enrols, authenticates and un-enrols a host's users, with the two-party credential, a passkey or
// both. A user id is any text of the host's that is not empty.
//
// Any thread may call. The operations that take a completion run one after the other in the order
// of their calls, and a completion may start the next. Completions run as <qmt/completions.h> says;
// an answer that depends on what is stored comes at once only if no earlier operation is pending.
// An operation goes on when the host drops its client.
class QMT_API TIRKClient : public QMTClient {
 public:
  using Text = std::optional<std::string>;

  // Passkeys are available only if the configuration has a `passkeyRpId` by now. Both throw
  // std::invalid_argument for a null configuration; a null relying party is made from it.
  static std::shared_ptr<TIRKClient> create(std::shared_ptr<QMTConfig> config);
  static std::shared_ptr<TIRKClient> create(std::shared_ptr<QMTConfig> config,
                                            std::shared_ptr<RelyingParty> relyingParty);
  ~TIRKClient() override;

  // Enrolment. The result is the new two-party credential or, when a passkey was added to an
  // earlier one, an assertion. `userVerification` is compared exactly:
  //
  //   "prevented" (the default), "discouraged"  the two-party credential alone
  //   "preferred"               a passkey too; without one, "passkeyFallback" is in the metadata
  //   "required"                a passkey too, or an error (1020 where there are no passkeys)
  //   "re-enroll", "reenroll"   a new passkey for a user who has the two-party credential

  void enroll(std::string userId, ResultCompletion completion);
  void enroll(std::string userId, std::string userVerification, ResultCompletion completion);

  // Authentication. The result is the two-party assertion, for the host's server to verify, or the
  // passkey's when the relying party asks for no more. Fails with 7 without a fitting credential.
  //
  //   "prevented" (the default), "discouraged"  the two-party credential alone
  //   "preferred"   the passkey, which is added first if the user has none; should that fail, the
  //                 two-party credential, with "passkeyFallback" in the metadata
  //   "required"    the passkey, or an error (1020 where there are no passkeys)

  void authenticate(std::string userId, ResultCompletion completion);
  void authenticate(std::string userId, std::string userVerification, ResultCompletion completion);

  // Deletes the user's key share and local records; neither service is told. The info is
  // {"already_unbound": "true"} if there was no record. After a failure it may be tried again.
  void unenroll(std::string userId, StatusCompletion completion);

  // The users who have a key share on this device. Never prompts.
  std::vector<std::string> listRegisteredUsers() const;

  // What this device holds.

  // The stored credential, which after an authentication is the last assertion. For a user without
  // one there is neither a result nor an error. May prompt.
  void checkEnrollment(std::string userId, ResultCompletion completion);
  // Whether that credential can be read without a prompt.
  void verifyEnrollmentStorageForUser(std::string userId, VerificationCompletion completion);

  bool isUserEnrolled(const std::string& userId) const;
  EnrollmentState getCredentialState(const std::string& userId) const;
  // Forgets which credentials the user has, and leaves the credentials themselves.
  void removeAllCredentials(const std::string& userId);

  static std::string getStateDescription(EnrollmentState state);
  // "NONE", "MPC_ONLY", "PASSKEY_ONLY", "BOTH" or "UNKNOWN".
  static std::string stateToString(EnrollmentState state);

  // What the relying party knows. The identity id that it names is stored for the user.

  // The state is kNone with an error.
  void getServerCredentialState(std::string userId, CredentialStateCompletion completion);

  // The enrolment info from local records alone, or an object with the reason under "error".
  Json checkAllEnrollments(const std::string& userId) const;
  // The same, merged with the relying party's details when that is forced or the local records
  // leave a credential open. If the relying party fails, the local info is the result.
  void checkAllEnrollments(std::string userId, bool forceRemoteCheck, ResultCompletion completion);

  // The parts of that: the info object, with "state", the ids and a flag for each credential under
  // several names, and the rules for asking and merging. A server state has the members that
  // RelyingParty::checkServerCredentialState gives.
  Json normalizedEnrollmentInfoForUserId(const std::string& userId, const Text& identityId,
                                         const Text& mpcCredentialId,
                                         const Text& passkeyCredentialId,
                                         EnrollmentState state) const;
  static bool shouldCheckServerForEnrollmentInfo(const Json& info, bool forceRemoteCheck);
  static Json mergeEnrollmentInfo(const Json& info, const Json& serverState);
  static Text extractRemotePasskeyCredentialIdFromRcr(const Json& rcr);

  // Adding the credential that a user lacks.

  // Where the keyword or the device rules a passkey out, succeeds with "passkeyAdded": "false".
  void addPasskeyToExistingIdentity(std::string userId, std::string userVerification,
                                    ResultCompletion completion);
  // The same, but authenticates with the two-party credential if the addition fails.
  void ensurePasskeyIfPreferred(std::string userId, std::string userVerification,
                                ResultCompletion completion);
  void addMpcToPasskeyUser(std::string userId, ResultCompletion completion);

  // Direct ceremonies, which skip the checks of `enroll` and `authenticate`. A new two-party
  // credential replaces the one that the user had on this device.

  // Registers a passkey and, unless `vntOnly`, a two-party credential paired with it. The result is
  // the relying party's last reply.
  void vntCreate(std::string userId, bool vntOnly, ResultCompletion completion);
  // Its two steps, which take the replies to the passkey registration's start and finish.
  void vntCreatePasskeyCredential(Json challenge, JSONCompletion completion);
  void createQMTCredentialForVantrel(std::string userId, Json passkeyResult, Text traceId,
                                     ResultCompletion completion);

  // Registers a two-party credential, and never defers the finish.
  void webauthnCreate(std::string userId, ResultCompletion completion);
  // Makes one from `buildWebAuthnCreationOptions`, of which the relying party hears nothing.
  void performDirectWebAuthnCreate(std::string userId, Text traceId, ResultCompletion completion);
  Json buildWebAuthnCreationOptions(const std::string& userId) const;
  // Makes a two-party credential for the user "<userId>_passkey", and leaves it unregistered.
  void createPasskeyCredential(std::string userId, ErrorCompletion completion);
  // A two-party assertion without the biometric gate, of the credential whose id the device stores
  // for the user, or else of the one that this client last used. Fails with 104 when the stored id
  // cannot be read.
  void webauthnPartialGet(std::string userId, ResultCompletion completion);

  // Settings and parts.

  void configure(std::shared_ptr<QMTConfig> config) override;

  bool isPasskeySupported() const;
  // Nothing when they are supported.
  Text passkeyNotSupportedReason() const;

  // The object that goes under "metadata" into requests to the relying party.
  Json metadata() const { return relyingParty()->metadata(); }
  void setMetadata(const Json& metadata) { relyingParty()->setMetadata(metadata); }

  std::shared_ptr<RelyingParty> relyingParty() const;
  std::shared_ptr<FIDO2Client> fido2Client() const;
  // `fido2Client`, after making the user's identity id the consumer id. That is shared with this
  // client's operations, so call it only while none is pending.
  std::shared_ptr<FIDO2Client> getClientForUser(const std::string& userId);

  // The id under which a user is known to the library: the host's own.
  static std::string transformUserIdentifier(std::string userId) { return userId; }
  // Whether the text may be a consumer id: absent, empty or a UUID.
  static bool isValidUUID(const Text& text);

 private:
  explicit TIRKClient(std::shared_ptr<QMTConfig> config);

  std::shared_ptr<TIRKComponents> components_;
};

}  // namespace qmt
