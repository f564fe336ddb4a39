#include "client/foundation/EnrollmentMapper.h"

#include <qmt/platform/Platform.h>

#include "base/bytes.h"
#include "base/json.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/Logger.h"
#include "client/foundation/Trace.h"
#include "client/foundation/persistence.h"

namespace qmt {
namespace {

using platform::Status;
using Record = std::optional<UserEnrollmentInfo>;

constexpr std::string_view kSuite = "com.kellmarn.qmt.enrollment";
constexpr std::string_view kKeyPrefix = "enrollment_";

platform::ItemName backupName(const std::string& userId) {
  return {.service = std::string(kSuite), .account = "enrollment_backup_" + userId, .group = {}};
}

// Tells a user without a record from a device that fails to say.
std::expected<Record, Status> readRecord(const std::string& userId) {
  if (userId.empty()) return std::nullopt;
  const auto defaults = EnrollmentMapper::enrollmentDefaults();
  const std::string key = EnrollmentMapper::defaultsKey(userId);
  const auto stored = defaults.read(key);
  if (!stored && stored.error() != Status::kItemNotFound) return std::unexpected(stored.error());
  // An entry that holds no record is lost as surely as a missing one, and the copy may be sound.
  if (stored) {
    if (Record record = EnrollmentMapper::recordIn(*stored)) return record;
  }

  const auto backup = EnrollmentMapper::keychainRetrieve(userId);
  if (!backup) {
    // A copy that fails its checksum is as lost as a garbled one, and the next write replaces it.
    if (backup.error() == Status::kItemNotFound || backup.error() == Status::kDamaged) {
      return std::nullopt;
    }
    return std::unexpected(backup.error());
  }
  Record record = EnrollmentMapper::recordIn(*backup);
  if (!record) return std::nullopt;
  logger.debug("[EnrollmentMapper] RECOVERED enrollment from Keychain for user {}", userId);
  writeDefault(key, *backup, defaults);
  return record;
}

UserEnrollmentInfo legacyRecord(const std::string& userId) {
  const auto stored = [&](std::string_view prefix) {
    return platform::UserDefaults().text(std::string(prefix) + userId);
  };
  const auto credentialId = [&](CredentialType type, std::string_view prefix) {
    const auto id = CredentialManager::getCredentialId(userId, type);
    return id ? id : stored(prefix);
  };
  return {
      .userId = userId,
      .identityId = stored(kIdentityMappingPrefix),
      .mpcCredentialId = credentialId(CredentialType::kMpc, kMpcCredentialPrefix),
      .passkeyCredentialId = credentialId(CredentialType::kPasskey, kPasskeyCredentialPrefix),
      .state = CredentialManager::getCredentialState(userId),
  };
}

}  // namespace

platform::UserDefaults EnrollmentMapper::enrollmentDefaults() {
  return platform::UserDefaults(kSuite);
}

std::string EnrollmentMapper::defaultsKey(std::string_view userId) {
  return fmt::format("{}{}", kKeyPrefix, userId);
}

Record EnrollmentMapper::recordIn(const platform::DefaultsValue& value) {
  const auto* const text = std::get_if<std::string>(&value);
  if (!text) return std::nullopt;
  const auto dictionary = json::parse(*text);
  return dictionary ? UserEnrollmentInfo::fromDictionary(*dictionary) : std::nullopt;
}

void EnrollmentMapper::storeEnrollment(const UserEnrollmentInfo& record) {
  if (record.userId.empty()) {
    logger.warn("[EnrollmentMapper] Cannot store enrollment for empty userId");
    return;
  }
  const auto text = json::serialize(record.toDictionary());
  if (!text) return;
  writeDefault(defaultsKey(record.userId), *text, enrollmentDefaults());
  keychainStore(*text, record.userId);
  logger.debug("[EnrollmentMapper] Stored enrollment for user {}: state={}", record.userId,
               enrollmentStateName(record.state));
}

Record EnrollmentMapper::getEnrollment(const std::string& userId) {
  return readRecord(userId).value_or(std::nullopt);
}

void EnrollmentMapper::updateEnrollment(const std::string& userId, const Update& update) {
  const auto stored = readRecord(userId);
  if (!stored) {
    logger.warn("[EnrollmentMapper] Cannot read the enrollment of user {}: OSStatus={}", userId,
                stored.error());
    return;
  }
  UserEnrollmentInfo record = stored->value_or(UserEnrollmentInfo{userId});
  update(record);
  storeEnrollment(record);
}

Result<> EnrollmentMapper::removeEnrollment(const std::string& userId) {
  if (userId.empty()) return {};
  // The copy goes first, or a reader in between would restore the record from it.
  Status status = keychainDelete(userId);
  if (status == Status::kSuccess || status == Status::kItemNotFound) {
    status = enrollmentDefaults().remove(defaultsKey(userId));
  }
  if (status != Status::kSuccess) {
    return Trace().fail(QMTErrorCode::kStorageAccessFailed,
                        "The enrollment record could not be removed: OSStatus={}", status);
  }
  logger.debug("[EnrollmentMapper] Removed enrollment for user {}", userId);
  return {};
}

std::optional<std::string> EnrollmentMapper::getIdentityId(const std::string& userId) {
  const Record record = getEnrollment(userId);
  return record ? record->identityId : std::nullopt;
}

std::optional<std::string> EnrollmentMapper::getUserIdForIdentityId(const std::string& identityId) {
  if (identityId.empty()) return std::nullopt;
  for (const auto& [userId, value] : defaultsBehind(kKeyPrefix, enrollmentDefaults())) {
    const Record record = EnrollmentMapper::recordIn(value);
    if (record && record->identityId == identityId) return record->userId;
  }
  return std::nullopt;
}

std::vector<std::string> EnrollmentMapper::listEnrolledUsers() {
  std::vector<std::string> users;
  for (const auto& [userId, value] : defaultsBehind(kKeyPrefix, enrollmentDefaults())) {
    users.push_back(userId);
  }
  return users;
}

void EnrollmentMapper::migrateFromLegacyStorage() {
  logger.debug("[EnrollmentMapper] Starting migration from legacy storage");
  std::size_t migrated = 0;
  for (const auto& [userId, value] : defaultsBehind(kIdentityMappingPrefix)) {
    // Un-enrolment keeps the identity mapping, from which the user's record would come back.
    if (userId.empty() || platform::UserDefaults().flag(recentlyUnenrolledKey(userId))) continue;
    const auto existing = readRecord(userId);
    if (!existing || existing->has_value()) continue;
    const UserEnrollmentInfo record = legacyRecord(userId);
    storeEnrollment(record);
    ++migrated;
    logger.debug("[EnrollmentMapper] Migrated user {}: identityId={}, state={}", userId,
                 record.identityId, std::to_underlying(record.state));
  }
  logger.debug("[EnrollmentMapper] Migration complete: {} users migrated", migrated);
}

void EnrollmentMapper::keychainStore(std::string_view data, const std::string& userId) {
  const Status status = putItem(backupName(userId), bytes_of(data),
                                {.accessibility = platform::Accessibility::kAfterFirstUnlock});
  if (status != Status::kSuccess) {
    logger.warn("[EnrollmentMapper] Keychain store failed (non-fatal): OSStatus={}", status);
  }
}

std::expected<std::string, Status> EnrollmentMapper::keychainRetrieve(const std::string& userId) {
  const auto data = platform::keychain()->read(backupName(userId), nullptr);
  if (!data) return std::unexpected(data.error());
  return std::string(text_of(*data));
}

Status EnrollmentMapper::keychainDelete(const std::string& userId) {
  return platform::keychain()->remove(backupName(userId));
}

}  // namespace qmt
