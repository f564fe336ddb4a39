// What the device keeps of one two-party credential between ceremonies.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qmt/QMTSettings.h>
#include <qmt/bytes.h>
#include <qmt/json.h>

#include "base/uuid.h"
#include "client/foundation/Result.h"
#include "client/foundation/Task.h"

namespace qmt {

// What the load of a store opened; known to the store's own source alone.
struct OpenedEntry;

// In memory a plain value, owned by the step that loaded it. On the device one protected keychain
// entry, in which every field is encrypted to an enclave key of the store's own.
class EncryptedStorage {
 public:
  using Loaded = Result<EncryptedStorage>;
  // Nothing when no credential is stored.
  using LoadedCredentials = Result<std::optional<Json>>;

  // An empty store.
  EncryptedStorage(Uuid identifier, bool requiresBiometrics)
      : identifier_(identifier), requiresBiometrics_(requiresBiometrics) {}

  // Loads on the global queue, and may prompt. The settings are read before this returns: their
  // biometrics flag governs the load and every later write of the store, and their identity id,
  // when they have one, stands in for the stored one.
  //
  // Without an entry the store is empty, and its key is made. An entry that is there but cannot be
  // opened now is an error (101, 103 or 104), and so is one whose key is gone or damaged, for which
  // no key is made, and one with a field that will never open or holds no value of its kind, or a
  // field under a name that no store is written with: then the error is 104 and tells the way out.
  // A field that is not there loads as absent, for a store may lack one while it is being filled;
  // only the user's records can tell that it should be there. Without an installation id the
  // identifier names nobody's store, and the load fails with 104 at once, without a prompt.
  static Task<Loaded> retrieve(Uuid identifier, std::optional<Uuid> installationId,
                               const QMTSettings& settings);

  // Writes all fields under the store's own identifier, in one atomic step. Blocks. On failure the
  // device holds what it held before. A field that still holds what the load found keeps its
  // ciphertext, while the key under the store's tag is the one that opened it.
  Result<> synchronize() const;

  // Deletes the entry, its key and its defaults. When the entry cannot be deleted, fails with 104
  // and leaves the store whole; when the key or the defaults cannot, fails with 104 too, and a
  // second call ends the work.
  static Result<> clearStorage(const Uuid& identifier);

  // From the user defaults, so these two never prompt: whether the store that was last written had
  // a share, and the last identity id that it had.
  static bool hasCryptographicKey(const Uuid& identifier);
  static std::optional<std::string> lastIdentityId(const Uuid& identifier);
  // The defaults keys of the two.
  static std::string hasKeysetKey(const Uuid& identifier);
  static std::string identityIdKey(const Uuid& identifier);

  // A second, smaller entry holds a credential alone. It loads and fails as a store does; a value
  // that is no object, or that JSON cannot hold, is refused with code 0 and an empty trace id.
  static Task<LoadedCredentials> retrieveWebAuthnCredentials(Uuid identifier,
                                                             bool requiresBiometrics);
  static Result<> storeWebAuthnCredentials(const Json& credentials, const Uuid& identifier,
                                           bool requiresBiometrics);
  // Deletes the entry and its key, as clearStorage does, but leaves the defaults alone.
  static Result<> clearWebAuthnCredentials(const Uuid& identifier);

  const Uuid& identifier() const { return identifier_; }
  bool requiresBiometrics() const { return requiresBiometrics_; }

  std::optional<Uuid> installationId;  // that it was loaded for; never stored
  std::optional<SecretBytes> currentKeyset;
  std::optional<SecretBytes> webauthnState;
  std::optional<Json> webauthnCredentials;
  std::optional<std::string> identityId;

 private:
  Uuid identifier_;
  bool requiresBiometrics_;
  std::shared_ptr<const OpenedEntry> opened_;  // what the load opened; null for a new store
};

}  // namespace qmt
