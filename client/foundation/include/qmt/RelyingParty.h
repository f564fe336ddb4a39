#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <qmt/NetworkClient.h>
#include <qmt/QMTConfig.h>
#include <qmt/completions.h>
#include <qmt/export.h>
#include <qmt/json.h>

namespace qmt {

// Thrown for a user whose identity id is no UUID text.
class QMT_API InvalidIdentityIdException : public std::runtime_error {
 public:
  explicit InvalidIdentityIdException(const std::string& rejected);
};

// The client of the relying-party service, and the memory of the ids that the service gave each
// user. Any thread may use it, and a request keeps it alive.
class QMT_API RelyingParty : public std::enable_shared_from_this<RelyingParty> {
 public:
  using Text = std::optional<std::string>;

  // Copies what it needs: later changes of the configuration do not reach it. With `usePasskeys`,
  // bodies carry "use_origin".
  static std::shared_ptr<RelyingParty> create(const QMTConfig& config, bool usePasskeys = false);
  // The API key and the application id are UUID texts.
  static std::shared_ptr<RelyingParty> create(const std::string& host, const std::string& apiKey,
                                              const std::string& applicationId,
                                              bool usePasskeys = false);

  // Requests. All are POSTs that fail as NetworkClient's do, and none is retried. "Adopts" means
  // that the reply's "identity_id" becomes the current identity id and is stored for the user.

  // Adds "application_id" unless the body has one, the extra members, and "environment".
  void makePostRequest(const std::string& endpoint, const Json& body, const Text& traceId,
                       JSONCompletion completion);

  // The two-party credential. These three give the reply as it came, and adopt.

  // Fails at once with 1051 without a credential id.
  void authenticationStart(const std::string& userId, const Text& credentialId,
                           JSONCompletion completion);
  // Keeps the reply's creation options as `publicKey`.
  void createIdentityThenRegistrationStart(const std::string& userId, JSONCompletion completion);
  // Makes the credential's "rawId" the current credential id.
  void registrationFinishAuthenticationStart(const std::string& userId, const Json& credential,
                                             JSONCompletion completion);

  // The passkey. A start fails with code 0 when the reply lacks its options, and a finish at once
  // when the credential has neither "id" nor "rawId".

  // Adopts.
  void vntRegistrationStart(const std::string& userId, JSONCompletion completion);
  void vntRegistrationStartForExistingIdentity(const std::string& userId,
                                               const std::string& identityId,
                                               const Text& chainCredentialId,
                                               JSONCompletion completion);
  // Adopts, and stores the passkey's id. Gives the reply with "credentialID" added and, where the
  // service links a two-party credential, "pairingToken" and "linkedPublicKey".
  void vntRegistrationFinish(const Json& credential, const std::string& userId,
                             JSONCompletion completion);
  // Adopts.
  void vntAuthenticationStart(const std::string& userId, const std::string& credentialId,
                              JSONCompletion completion);
  void vntAuthenticationFinish(const std::string& userId, const Json& assertion,
                               JSONCompletion completion);

  // What the service knows of a user.

  // Gives "hasMpcCredential", "hasPasskeyCredential", "identityId" (a text or null) and, when the
  // service sent it, "rcr".
  void checkServerCredentialState(const std::string& userId, JSONCompletion completion);
  // Gives the reply as it came.
  void getRemoteEnrollmentDetails(const std::string& userId, const Text& traceId,
                                  JSONCompletion completion);

  // The current ids, in memory. Each remembers the user that it was obtained for and serves no
  // other: a request for someone else carries that user's stored id, or none. Only an id that is
  // set without a user serves everybody.

  // In lower case. Setting it also forgets `cachedUserId`.
  Text identityID() const { return get(&Fields::identity).id; }
  Text getIdentityID() const { return identityID(); }
  void setIdentityID(const Text& identityId, const Text& userId = {});
  Text credentialID() const { return get(&Fields::credential).id; }
  void setCredentialID(const Text& credentialId, const Text& userId = {});
  // The same, but nothing unless the id serves that user.
  Text identityIDForUser(const std::string& userId) const;
  Text credentialIDForUser(const std::string& userId) const;

  Text passkeyCredentialID() const { return get(&Fields::passkeyCredentialID); }
  void setPasskeyCredentialID(const Text& id) { set(&Fields::passkeyCredentialID, id); }
  // The user for whom the identity id was read from storage.
  Text cachedUserId() const { return get(&Fields::cachedUserId); }
  void setCachedUserId(const Text& userId) { set(&Fields::cachedUserId, userId); }
  // For the host's own use.
  Text customerDefinedIdentifier() const { return get(&Fields::customerDefinedIdentifier); }
  void setCustomerDefinedIdentifier(const Text& id) { set(&Fields::customerDefinedIdentifier, id); }

  // The user's identity id, which also becomes the current one; nothing when none is stored.
  // Throws InvalidIdentityIdException, and then changes nothing.
  Text getConsumerIdForMPC(const std::string& userId);
  // Forgets all of the above. What is stored stays.
  void unbind();

  // The stored ids, in the user defaults, which every RelyingParty shares. A call that lacks an
  // argument does nothing.

  // Stores the lower-case form.
  static void storeIdentityMapping(const Text& userId, const Text& identityId);
  static Text lookupIdentityMapping(const Text& userId);
  // Removes the user's credential ids too.
  static void clearIdentityMapping(const Text& userId);
  // The consumer id must be in lower case.
  static Text getUserIdForConsumerId(const Text& consumerId);
  // Credential ids are stored as given and come back normalised.
  static void storeMpcCredentialID(const Text& credentialId, const Text& userId);
  static void storePasskeyCredentialID(const Text& credentialId, const Text& userId);
  static Text lookupMpcCredentialID(const Text& userId);
  static Text lookupPasskeyCredentialID(const Text& userId);

  // Standard Base64 in the URL-safe alphabet, without padding.
  static std::string normalizeCredentialId(const std::string& credentialId);

  // Settings.

  bool usePasskeys() const { return usePasskeys_; }
  // These three are the network client's.
  std::string host() const { return networkClient()->baseURL(); }
  Json metadata() const { return networkClient()->metadata(); }
  void setMetadata(const Json& metadata) { networkClient()->setMetadata(metadata); }

  std::shared_ptr<NetworkClient> networkClient() const { return get(&Fields::networkClient); }
  // Throws std::invalid_argument for null.
  void setNetworkClient(const std::shared_ptr<NetworkClient>& client);
  std::string bundleIdentifier() const { return get(&Fields::bundleIdentifier); }
  void setBundleIdentifier(const std::string& id) { set(&Fields::bundleIdentifier, id); }
  // In upper case; a text that is no UUID leaves it absent.
  Text applicationId() const { return get(&Fields::applicationId); }
  void setApplicationId(const Text& id);
  Text applicationEnvironment() const { return get(&Fields::applicationEnvironment); }
  void setApplicationEnvironment(const Text& name) { set(&Fields::applicationEnvironment, name); }
  // The extra members of every body: an object, or null for none.
  Json addlRelyingPartyBodyProps() const { return get(&Fields::extraMembers); }
  void setAddlRelyingPartyBodyProps(const Json& members) { set(&Fields::extraMembers, members); }
  // The creation options of the last two-party registration start.
  std::optional<Json> publicKey() const { return get(&Fields::publicKey); }
  void setPublicKey(const std::optional<Json>& options) { set(&Fields::publicKey, options); }

 private:
  struct OwnedId {
    Text id;
    Text userId;

    Text forUser(const std::string& user) const { return !userId || userId == user ? id : Text(); }
  };
  struct Fields {
    OwnedId identity;
    OwnedId credential;
    Text passkeyCredentialID;
    Text cachedUserId;
    Text customerDefinedIdentifier;
    std::shared_ptr<NetworkClient> networkClient;
    std::string bundleIdentifier;
    Text applicationId;
    Text applicationEnvironment;
    Json extraMembers;
    std::optional<Json> publicKey;
  };

  RelyingParty(const QMTSettings& settings, bool usePasskeys);

  template <class T>
  T get(T Fields::* field) const {
    const std::lock_guard lock(mutex_);
    return fields_.*field;
  }
  template <class T>
  void set(T Fields::* field, T value) {
    const std::lock_guard lock(mutex_);
    std::swap(fields_.*field, value);
  }

  const bool usePasskeys_;
  mutable std::mutex mutex_;
  Fields fields_;
};

}  // namespace qmt
