/*
 * Reads, writes and deletes plain keychain items, and settles on one UUID for a group and key even
 * when callers race. Writes go through storeData, which turns a platform status into an error,
 * while the two getters fold a missing item and a failed read into the same empty result.
 * findOrCreateUUID therefore reads the keychain itself, because it may write only when it knows
 * why a read gave nothing. A missing item is settled by a plain add, a garbled one by
 * replaceGarbledUUID.
 */
#include <tuple>

#include "base/bytes.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/Trace.h"
#include "client/foundation/persistence.h"

namespace qmt {
namespace {

using platform::ItemName;
using platform::Status;

ItemName plainItem(const std::string& group, const std::string& key) {
  return {.service = key, .account = key, .group = group};
}

// Expects a status other than success: success would land in the default branch and be reported as
// an invalid setup.
std::unexpected<QMTError> storeFailed(Status status, const std::string& group) {
  switch (status) {
    case Status::kDuplicateItem:
      return Trace().fail(QMTErrorCode::kKeychainDuplicate, "Keychain item is duplicated.");
    case Status::kMissingEntitlement:
      return Trace().fail(
          QMTErrorCode::kKeychainEntitlement,
          "Keychain entitlements are invalid. A required entitlement isn't present. Is "
          "your config.keychainGroup correct (usually requires your TeamID as its "
          "prefix)? Consult apple documentation or remove this keychain group \"{}\" "
          "from your config.",
          group);
    default:
      return Trace().fail(
          QMTErrorCode::kKeychainInvalid,
          "Keychain group or setup is invalid. Consult apple documentation or remove "
          "this config.keychainGroup \"{}\"\n(Security.framework/SecBase.h error code "
          "{})",
          group, status);
  }
}

// Bytes that are not a hyphenated UUID give nothing, which findOrCreateUUID takes as a garbled
// item.
std::optional<Uuid> uuidIn(ByteView data) {
  const auto id = Uuid::parse_hyphenated(text_of(data));
  return id ? std::optional(*id) : std::nullopt;
}

// Only an add has a single winner, so those who find the item garbled agree on its new value by
// adding a second item. That one is removed only once the first is sound, which is why a proposal
// counts only if the item is still garbled after the proposal was read.
std::optional<Uuid> replaceGarbledUUID(const std::string& group, const std::string& key) {
  const std::string proposalKey = key + ".replacement";
  // The result does not matter. If the add fails because a proposal is already there, the read
  // below picks up that one, so racing callers hold the same value.
  std::ignore =
      SecureEnclave::newUUIDFromKeychainWithGroup(group, proposalKey, /*overwrite=*/false);
  const auto proposal = SecureEnclave::getUUIDFromKeychainWithGroup(group, proposalKey);

  // Say A and B both find the item garbled and A proposes P. If A has stored P and removed the
  // proposal before B proposes Q, this read shows B the sound P, and Q is discarded. Reading the
  // item before the proposal would let B overwrite P with Q.
  const auto current = platform::keychain()->read(plainItem(group, key), nullptr);
  // A missing item or an unclear failure ends here without a write, and the proposal stays for a
  // later call to reuse.
  if (!current && current.error() != Status::kDamaged) return std::nullopt;
  auto id = current ? uuidIn(*current) : std::nullopt;
  if (!id && proposal &&
      SecureEnclave::storeData(bytes_of(proposal->upper_text()), group, key, /*overwrite=*/true)) {
    id = proposal;
  }
  if (id) std::ignore = SecureEnclave::deleteFromKeychainWithGroup(group, proposalKey);
  return id;
}

}  // namespace

Result<> SecureEnclave::storeData(ByteView data, const std::string& group, const std::string& key,
                                  bool overwrite) {
  const ItemName name = plainItem(group, key);
  // Without `overwrite` the add itself detects an existing item, so there is no gap between a
  // check and a write for another process to slip into.
  const Status status =
      overwrite ? putItem(name, data, {}) : platform::keychain()->add(name, data, {});
  if (status != Status::kSuccess) return storeFailed(status, group);
  return {};
}

Result<Uuid> SecureEnclave::newUUIDFromKeychainWithGroup(const std::string& group,
                                                         const std::string& key, bool overwrite) {
  const Uuid id = Uuid::random();
  // A failed store returns its error here, so the new UUID is not handed out unless it was stored.
  QMT_TRY(storeData(bytes_of(id.upper_text()), group, key, overwrite));
  return id;
}

std::optional<SecretBytes> SecureEnclave::getDataFromKeychainWithGroup(const std::string& group,
                                                                       const std::string& key) {
  auto data = platform::keychain()->read(plainItem(group, key), nullptr);
  if (!data) return std::nullopt;
  return *std::move(data);
}

std::optional<Uuid> SecureEnclave::getUUIDFromKeychainWithGroup(const std::string& group,
                                                                const std::string& key) {
  const auto data = getDataFromKeychainWithGroup(group, key);
  return data ? uuidIn(*data) : std::nullopt;
}

std::optional<Uuid> SecureEnclave::findOrCreateUUID(const std::string& group,
                                                    const std::string& key) {
  const auto data = platform::keychain()->read(plainItem(group, key), nullptr);
  if (data) {
    const auto id = uuidIn(*data);
    return id ? id : replaceGarbledUUID(group, key);
  }
  // A row that fails its checksum is as garbled as one without a UUID, and would stay so.
  if (data.error() == Status::kDamaged) return replaceGarbledUUID(group, key);
  // After any other failure an item may still exist, so making a new UUID here could contradict
  // it.
  if (data.error() != Status::kItemNotFound) return std::nullopt;

  // Two threads that both find nothing each draw a UUID, but the add admits one. The other fails
  // here and returns the winner's from the read below.
  if (const auto id = newUUIDFromKeychainWithGroup(group, key, /*overwrite=*/false)) return *id;
  // Another thread or process may have been first.
  return getUUIDFromKeychainWithGroup(group, key);
}

Result<> SecureEnclave::deleteFromKeychainWithGroup(const std::string& group,
                                                    const std::string& key) {
  // A missing item counts as a failure here, unlike in removePrivateKey.
  if (platform::keychain()->remove(plainItem(group, key)) == Status::kSuccess) return {};
  return Trace().fail(QMTErrorCode::kStorageAccessFailed, "Failure during secure storage deletion");
}

}  // namespace qmt
