// The client layer's gateway to the keychain, the enclave's keys and the owner's presence.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/bytes.h>
#include <qmt/platform/Platform.h>

#include "base/uuid.h"
#include "client/foundation/Result.h"
#include "client/foundation/Task.h"

namespace qmt {

enum class BiometryState : std::int64_t {
  kAvailable = 0,
  kPasscodeOnly = 1,
  kLockedOut = 2,
  kUnavailable = 3,
  kNotRequired = 4,
};

// Safe to use from any thread. Every call that makes or opens something protected is told by its
// `requiresBiometrics` argument what the configuration of the calling client says, so clients that
// differ in this can share a process.
class SecureEnclave : public std::enable_shared_from_this<SecureEnclave> {
 public:
  using PrivateKey = std::shared_ptr<platform::PrivateKey>;
  using PublicKey = std::shared_ptr<platform::PublicKey>;
  // The bytes of an entry, or nothing when it is known to be absent.
  using Entry = Result<std::optional<SecretBytes>>;

  struct DecryptionFailure {
    QMTError error;
    bool damaged;  // this key will never open these bytes; otherwise a later try may
  };
  using Plaintext = std::expected<SecretBytes, DecryptionFailure>;

  // How long a proof of presence, and the entry that it opened, are reused.
  static constexpr std::chrono::seconds kBiometricSessionTimeout{30};

  // The one instance for the installed platform; another platform gets a fresh one.
  static std::shared_ptr<SecureEnclave> sharedInstance();

  // The 104 for what of a user's stored data is lost for good on this device, `what` being its
  // first words: then no try again helps, and the error says the way out.
  static std::unexpected<QMTError> lostForGood(std::string_view what);
  // The same for a stored entry that is there but cannot be read.
  static std::unexpected<QMTError> damagedEntry() {
    return lostForGood("The stored credential is damaged");
  }

  // Plain items. The key is both account and service; an empty group means none.

  // Fails with 1001 for an existing item unless `overwrite` is set, with 1002 for a group that the
  // application may not use, else with 1000. A failure leaves the old bytes in place.
  static Result<> storeData(ByteView data, const std::string& group, const std::string& key,
                            bool overwrite);
  static Result<Uuid> newUUIDFromKeychainWithGroup(const std::string& group, const std::string& key,
                                                   bool overwrite);
  // Nothing for a missing item and for a failed read alike: never base a write on these two.
  static std::optional<SecretBytes> getDataFromKeychainWithGroup(const std::string& group,
                                                                 const std::string& key);
  static std::optional<Uuid> getUUIDFromKeychainWithGroup(const std::string& group,
                                                          const std::string& key);
  // The item's UUID. A new one is stored only when the item is missing, holds no UUID or fails its
  // checksum, and callers who race get the same one. Any other failure, a damaged file included,
  // gives nothing and changes nothing.
  static std::optional<Uuid> findOrCreateUUID(const std::string& group, const std::string& key);
  // Fails with 104, also for a missing item.
  static Result<> deleteFromKeychainWithGroup(const std::string& group, const std::string& key);

  // Enclave keys. Finding and making one never prompts; using a protected one may prompt and
  // block, so do that off the main queue.

  // Never replaces a key: whoever loses a race for the tag gets the winner's. The status of the
  // call that failed, when the key could not be made or found again.
  std::expected<PrivateKey, platform::Status> createPrivateKey(const std::string& tag,
                                                               bool requiresBiometrics);
  // The same, null on failure.
  PrivateKey generateAndStorePrivateKey(const std::string& tag, bool requiresBiometrics);
  // Null on failure. Makes a key only when `generateNew` is set and the tag is known to be free.
  PrivateKey getPrivateKey(const std::string& tag, bool generateNew, bool requiresBiometrics);
  // Tells a missing key (null) from a lookup that failed.
  std::expected<PrivateKey, platform::Status> findPrivateKey(const std::string& tag);
  // Logs, and gives the platform's answer, which callers may ignore.
  static platform::Status deletePrivateKey(const std::string& tag);
  // Succeeds also when there is no such key. Fails with 104.
  static Result<> removePrivateKey(const std::string& tag);
  // Null for a null key.
  static PublicKey getPublicKeyWithPrivateKey(const PrivateKey& privateKey);

  // These three fail with 101.
  static Result<Bytes> encryptData(ByteView plaintext, const platform::PublicKey& key);
  static Plaintext decryptData(ByteView ciphertext, const platform::PrivateKey& key);
  // A DER ECDSA signature over a SHA-256 digest. A null key fails with 102.
  static Result<Bytes> signMessage(ByteView digest, const PrivateKey& key);

  // Presence.

  BiometryState biometryState(bool requiresBiometrics) const;
  // What new entries and keys demand in that state.
  static platform::AccessControl getBioSecAccessControlWithState(BiometryState state);
  // Asks the owner where that is possible, and gives the state whatever they answer.
  Task<BiometryState> checkBiometryState(bool requiresBiometrics);

  // The requirement under which the latest enrolment runs. It governs `hasEntryWithKey` alone,
  // which acts for no client; no setting of it can weaken or lock what a client reads or writes.
  bool requiresBiometrics() const { return requiresBiometrics_; }
  void setRequiresBiometrics(bool required) { requiresBiometrics_ = required; }

  // Protected entries.

  // Adds or replaces the entry in one step. Fails with 104, and then leaves the old one in place.
  Result<> createBioProtectedEntryWithKey(const Uuid& key, ByteView data, bool requiresBiometrics);
  // Succeeds also for a missing entry. Fails with 104.
  Result<> deleteBioProtectedEntryWithKey(const Uuid& key);
  // Never prompts: an entry that the proof at hand does not open fails with 104.
  Entry loadBioProtectedWithKey(const Uuid& key) const;
  bool bioProtectedExistsWithKey(const Uuid& key) const;
  // Whether the entry is there, also when it cannot be opened now or is damaged; without a prompt.
  // The status when the keychain fails to say.
  static std::expected<bool, platform::Status> hasBioProtectedEntry(const Uuid& key);
  // Prompts unless the cache or a passkeys operation spares it. Fails with 103 when presence is
  // not proven, and with 104 when the entry cannot be read.
  Task<Entry> retrieveEntryWithKey(Uuid key, bool requiresBiometrics);
  // Asks the owner first. Fails with 104.
  Task<Result<bool>> hasEntryWithKey(Uuid key);

  // The cache holds the entry that was last opened with a prompt, until the session times out or
  // that entry is written or deleted, here or by another process.

  bool isBiometricSessionValid() const;
  std::optional<SecretBytes> getCachedBiometricDataForKey(const Uuid& key) const;
  // Holds the bytes as if the entry had been read now, when both are present. Only for bytes that
  // were just read from the entry: older ones would be served as current for the session.
  void cacheBiometricData(const std::optional<SecretBytes>& data, const std::optional<Uuid>& key);
  void clearBiometricCache();

  // During a passkeys operation, protected reads after the first reuse its proof of presence.

  void beginPasskeysOperation();
  // Also forgets the prompts counted so far.
  void endPasskeysOperation();
  bool isPasskeysOperationActive() const;
  // The prompts since the last operation ended.
  std::int64_t biometricPromptCount() const;
  bool shouldSkipBiometricPrompt() const;
  void incrementBiometricPromptCount();

 private:
  struct CachedEntry {
    Uuid key;
    SecretBytes data;
    std::chrono::nanoseconds expiry;  // in the clock's uptime
    std::uint64_t keychainStamp;      // taken before the read
  };
  // What had changed before an entry was read, in this process and in others.
  struct ReadMark {
    std::uint64_t entryChanges;
    std::uint64_t keychainStamp;
  };

  explicit SecureEnclave(const std::shared_ptr<const platform::Platform>& platform);

  Task<std::optional<platform::Error>> evaluateAccessControl(bool requiresBiometrics,
                                                             std::string reason);
  // The entry that a keychain read gives, and the log line and error of a failed one.
  static Entry entryOf(const Uuid& key, platform::Result<SecretBytes, platform::Status> data);
  Entry loadAndCache(const Uuid& key);
  // Nothing when the keychain cannot say.
  std::optional<ReadMark> markRead() const;
  void cache(const Uuid& key, const SecretBytes& data, ReadMark mark);
  void entryChanged(const Uuid& key);

  const std::weak_ptr<const platform::Platform> platform_;
  const std::shared_ptr<platform::PresenceContext> authContext_;
  std::atomic<bool> requiresBiometrics_ = false;

  mutable std::mutex mutex_;  // guards what follows
  std::optional<CachedEntry> cache_;
  std::atomic<std::uint64_t> entryChanges_ = 0;  // may be read without the lock
  bool isPasskeysOperationActive_ = false;
  std::int64_t biometricPromptCount_ = 0;
};

}  // namespace qmt
