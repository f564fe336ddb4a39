/*
 * Stores secrets in the keychain under a UUID and reads them back, asking for biometrics where the
 * state calls for it. After a prompt the entry read is kept in a single cache slot for a limited
 * time, so the next read of the same key needs no new prompt. Two marks guard that slot: a counter
 * that this process raises after each write or removal, and the keychain's change stamp, which
 * also shows changes by other processes. Each method that alters an entry must call entryChanged
 * after it has done so.
 */
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/Trace.h"

namespace qmt {
namespace {

using platform::Status;

// An evaluation that ends with this code may have opened the entry all the same.
constexpr int kInconclusiveEvaluation = -1020;

// Each keychain call here names the entry through this function, so an entry written under a key
// is found again under the same upper-case text.
platform::ItemName entryName(const Uuid& key) {
  return {.service = {}, .account = key.upper_text(), .group = {}};
}

bool isOutOfReach(BiometryState state) {
  return state == BiometryState::kLockedOut || state == BiometryState::kUnavailable;
}

std::unexpected<QMTError> storageUnavailable() {
  return Trace().fail(QMTErrorCode::kStorageUnavailable, "Secure storage unavailable");
}

std::unexpected<QMTError> accessFailed() {
  return Trace().fail(QMTErrorCode::kStorageAccessFailed, "Failure during secure storage access");
}

}  // namespace

std::unexpected<QMTError> SecureEnclave::lostForGood(std::string_view what) {
  return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                      "{}: un-enroll the user on this device and enroll again", what);
}

// Writes the entry whether or not the key is already taken: it tries to add first and updates only
// if the keychain reports a duplicate. Any other failure is returned at once.
Result<> SecureEnclave::createBioProtectedEntryWithKey(const Uuid& key, ByteView data,
                                                       bool requiresBiometrics) {
  const platform::Protection protection{
      .accessibility = platform::Accessibility::kWhenUnlocked,
      .access = getBioSecAccessControlWithState(biometryState(requiresBiometrics)),
  };
  const auto keychain = platform::keychain();

  const Status added = keychain->add(entryName(key), data, protection);
  // Comes after the write and before the status is looked at. If the counter rose before the
  // write, a reader could mark the new count, still read the old bytes and cache them. After a
  // failed write the call costs no more than a fresh read.
  entryChanged(key);
  if (added == Status::kSuccess) return {};
  if (added != Status::kDuplicateItem) {
    logger.error("SecureEnclave: SecItemAdd failed for {}: OSStatus={}", key, added);
    return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                        "Secure storage write failed: OSStatus={}", added);
  }

  logger.warn(
      "SecureEnclave: createBioProtectedEntry got errSecDuplicateItem for {}, attempting update",
      key);
  // Passes the protection along with the data, so the existing entry is not updated with new bytes
  // alone.
  const Status updated = keychain->update(entryName(key), data, protection);
  entryChanged(key);
  if (updated != Status::kSuccess) {
    logger.error("SecureEnclave: SecItemUpdate also failed for {}: OSStatus={}", key, updated);
    return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                        "Secure storage write failed (add+update): OSStatus={}", updated);
  }
  logger.debug("SecureEnclave: SecItemUpdate succeeded for {}", key);
  return {};
}

Result<> SecureEnclave::deleteBioProtectedEntryWithKey(const Uuid& key) {
  const Status status = platform::keychain()->remove(entryName(key));
  entryChanged(key);
  // An entry that is already gone counts as deleted, so the call can be repeated.
  if (status == Status::kSuccess || status == Status::kItemNotFound) return {};
  logger.warn("SecureEnclave: deleteBioProtectedEntry failed for {}: OSStatus={}", key, status);
  return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                      "Secure storage delete failed: OSStatus={}", status);
}

// Reads the keychain directly and neither uses nor fills the cache.
SecureEnclave::Entry SecureEnclave::loadBioProtectedWithKey(const Uuid& key) const {
  return entryOf(key, platform::keychain()->read(entryName(key), authContext_.get()));
}

// Sorts a read into three outcomes: the bytes, nothing for a missing entry, or an error. Damage
// gets an error of its own, because trying again would not help as it might with other failures.
SecureEnclave::Entry SecureEnclave::entryOf(const Uuid& key,
                                            platform::Result<SecretBytes, Status> data) {
  if (data) return *std::move(data);
  if (data.error() == Status::kItemNotFound) return std::nullopt;
  logger.debug("SecureEnclave: could not read {}: OSStatus={}", key, data.error());
  if (data.error() == Status::kDamaged) return damagedEntry();
  return accessFailed();
}

bool SecureEnclave::bioProtectedExistsWithKey(const Uuid& key) const {
  // An entry that cannot be read counts as missing here, whereas hasBioProtectedEntry reports a
  // locked or damaged one as present.
  return loadBioProtectedWithKey(key).value_or(std::nullopt).has_value();
}

std::expected<bool, Status> SecureEnclave::hasBioProtectedEntry(const Uuid& key) {
  // Read without an authentication context, since the question is only whether the entry is there.
  // A refusal because the user would have to be asked proves that it is.
  const auto data = platform::keychain()->read(entryName(key), nullptr);
  if (data) return true;
  switch (data.error()) {
    case Status::kItemNotFound:
      return false;
    case Status::kInteractionNotAllowed:
    case Status::kDamaged:
      return true;
    default:
      return std::unexpected(data.error());
  }
}

// Tries the cheapest way first: a read under an earlier prompt, then the cache, then a new prompt.
// The key is taken by value because the coroutine may outlive the caller's copy.
Task<SecureEnclave::Entry> SecureEnclave::retrieveEntryWithKey(Uuid key, bool requiresBiometrics) {
  // Keeps the object alive while the coroutine is suspended, for instance while a prompt is on
  // screen.
  const auto self = shared_from_this();
  if (shouldSkipBiometricPrompt()) {
    // The earlier prompt may have been refused, or its proof may have run out: then ask again.
    if (Entry entry = loadBioProtectedWithKey(key)) co_return entry;
  }
  if (auto cached = getCachedBiometricDataForKey(key)) co_return cached;

  const BiometryState state = co_await checkBiometryState(requiresBiometrics);
  logger.debug("SecureEnclave: checkBiometryStateWithCompletion returned state: {}",
               std::to_underlying(state));
  if (isOutOfReach(state)) co_return storageUnavailable();
  logger.debug("SecureEnclave: About to call evaluateAccessControl for state: {}",
               std::to_underlying(state));
  if (state == BiometryState::kNotRequired) {
    logger.debug("SecureEnclave: BiometryStateNotRequired - skipping access control evaluation");
    co_return loadBioProtectedWithKey(key);
  }

  // Counted before the outcome is known, so a refused prompt counts too.
  incrementBiometricPromptCount();
  const auto refusal = co_await evaluateAccessControl(requiresBiometrics, "Access Secure storage");
  logger.debug("SecureEnclave: evaluateAccessControl completed - success: {}, error: {}",
               yesOrNo(!refusal), refusal ? refusal->debugDescription() : "(null)");
  // After an inconclusive evaluation the read below decides: if the entry did not open, the read
  // returns the error.
  if (refusal && refusal->code != kInconclusiveEvaluation) {
    logger.error(
        "SecureEnclave: Access control failed, returning secure storage unavailable error");
    co_return storageUnavailable();
  }
  co_await onGlobalQueue();
  co_return loadAndCache(key);
}

Task<Result<bool>> SecureEnclave::hasEntryWithKey(Uuid key) {
  const auto self = shared_from_this();
  const bool required = requiresBiometrics();
  if (isOutOfReach(co_await checkBiometryState(required))) co_return accessFailed();
  // The evaluation yields the refusal, so a value here means that access was denied.
  if (co_await evaluateAccessControl(required, "Access sample keychain entry")) {
    co_return accessFailed();
  }
  co_return bioProtectedExistsWithKey(key);
}

SecureEnclave::Entry SecureEnclave::loadAndCache(const Uuid& key) {
  // Read together, the stamp tells the very state that the entry came from. Nothing in between
  // logs, since the host's logger is no code to run under the storage's lock.
  std::optional<ReadMark> mark;
  std::optional<platform::Result<SecretBytes, Status>> data;
  const auto keychain = platform::keychain();
  keychain->reading([&] {
    mark = markRead();
    data = keychain->read(entryName(key), authContext_.get());
  });
  // Outside the reading block, because entryOf may log.
  Entry entry = entryOf(key, *std::move(data));
  // Caches only a successful read that found bytes and has a stamp. In the other cases the entry
  // is still returned, merely not kept.
  if (entry && *entry && mark) cache(key, **entry, *mark);
  return entry;
}

// Without a change stamp there is no mark, and so nothing is cached: a change by another process
// could not be noticed later.
std::optional<SecureEnclave::ReadMark> SecureEnclave::markRead() const {
  const std::uint64_t entryChanges = entryChanges_;
  const auto keychainStamp = platform::keychain()->changeStamp();
  if (!keychainStamp) return std::nullopt;
  return ReadMark{entryChanges, *keychainStamp};
}

void SecureEnclave::cache(const Uuid& key, const SecretBytes& data, ReadMark mark) {
  const auto expiry = platform::clock()->uptime() + kBiometricSessionTimeout;
  const std::lock_guard lock(mutex_);
  // Bytes that a write overtook on their way here would bring back the share before it.
  if (entryChanges_ == mark.entryChanges) {
    cache_ = CachedEntry{key, data, expiry, mark.keychainStamp};
  }
}

void SecureEnclave::entryChanged(const Uuid& key) {
  // The counter and the slot change under the lock that cache holds for its comparison, so a write
  // cannot slip in between that check and the storing.
  const std::lock_guard lock(mutex_);
  ++entryChanges_;
  if (cache_ && cache_->key == key) cache_.reset();
}

// Asks about the slot as a whole, whatever key it holds. The session is over at the very moment of
// expiry.
bool SecureEnclave::isBiometricSessionValid() const {
  const auto now = platform::clock()->uptime();
  const std::lock_guard lock(mutex_);
  return cache_ && now < cache_->expiry;
}

std::optional<SecretBytes> SecureEnclave::getCachedBiometricDataForKey(const Uuid& key) const {
  const auto now = platform::clock()->uptime();
  const auto holds = [&] { return cache_ && cache_->key == key && now < cache_->expiry; };
  // Without such an entry the stamp has nothing to confirm, and reading it would cost a lock.
  if (const std::lock_guard lock(mutex_); !holds()) return std::nullopt;
  // This process drops the entry when it changes it; another process can only be noticed.
  const auto stamp = platform::keychain()->changeStamp();
  // The lock was free while the stamp was read, so the slot may have been emptied or refilled
  // meanwhile and is checked again. A missing or different stamp means no cached answer.
  const std::lock_guard lock(mutex_);
  if (holds() && stamp && *stamp == cache_->keychainStamp) return cache_->data;
  return std::nullopt;
}

void SecureEnclave::cacheBiometricData(const std::optional<SecretBytes>& data,
                                       const std::optional<Uuid>& key) {
  const auto mark = markRead();
  // Without data, key or mark the slot stays as it is.
  if (data && key && mark) cache(*key, *data, *mark);
}

// Emptying the slot also ends the session, since isBiometricSessionValid requires a cached entry.
void SecureEnclave::clearBiometricCache() {
  const std::lock_guard lock(mutex_);
  cache_.reset();
}

}  // namespace qmt
