#include "client/foundation/localReset.h"

#include <algorithm>
#include <array>

#include <qmt/platform/Platform.h>

#include "client/foundation/EnrollmentMapper.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/Trace.h"
#include "client/foundation/identifiers.h"
#include "client/foundation/persistence.h"

namespace qmt {
namespace {

using platform::Status;

constexpr std::string_view kEnrollmentBackupPrefix = "enrollment_backup_";
constexpr std::string_view kInstallationReplacement = "installationID.replacement";

// Every user's store is named by a UUID, from which its defaults and its key take their names, and
// the signing keys are named after a store too. Nothing else that the library keeps looks so.
bool isScopedName(std::string_view name, std::initializer_list<std::string_view> suffixes) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || !Uuid::parse(name.substr(0, dot))) return false;
  return std::ranges::find(suffixes, name.substr(dot + 1)) != suffixes.end();
}

// The host keeps its own entries in the standard defaults too, so a marker is known by its ending
// as well as its prefix.
bool isCredentialMarker(std::string_view key) {
  if (!key.starts_with(kCredentialMarkerPrefix)) return false;
  const std::string_view rest = key.substr(kCredentialMarkerPrefix.size());
  return std::ranges::any_of(
      std::array<std::string_view, 2>{"_mpc", "_passkey"},
      [&](std::string_view kind) { return rest.size() > kind.size() && rest.ends_with(kind); });
}

bool isLibraryDefault(std::string_view key) {
  constexpr std::array kPrefixes{kIdentityMappingPrefix, kMpcCredentialPrefix,
                                 kPasskeyCredentialPrefix, kRecentlyUnenrolledPrefix};
  return std::ranges::any_of(kPrefixes,
                             [&](std::string_view prefix) { return key.starts_with(prefix); }) ||
         isCredentialMarker(key) || isScopedName(key, {"hasKeyset", "identityId"});
}

// Goes on past a failure, so that one stubborn item leaves no more behind than itself.
class Sweep {
 public:
  void note(Status status, std::string_view what) {
    if (status == Status::kSuccess || status == Status::kItemNotFound) return;
    logger.warn("Could not delete {}: OSStatus={}", what, status);
    complete_ = false;
  }
  void note(const Result<>& outcome, std::string_view what) {
    if (!outcome) note(Status::kStorageFailure, what);
  }
  bool complete() const { return complete_; }

 private:
  bool complete_ = true;
};

void sweepKeychain(const QMTSettings& settings, Sweep& sweep) {
  const std::string group = settings.keychainGroup.value_or("");
  const auto accounts = platform::keychain()->accounts(group);
  if (!accounts) return sweep.note(accounts.error(), "the keychain's items");
  for (const std::string& account : *accounts) {
    if (const auto store = Uuid::parse(account)) {
      sweep.note(SecureEnclave::sharedInstance()->deleteBioProtectedEntryWithKey(*store), account);
    } else if (account.starts_with(kEnrollmentBackupPrefix)) {
      sweep.note(EnrollmentMapper::keychainDelete(account.substr(kEnrollmentBackupPrefix.size())),
                 account);
    } else if (account == kInstallationReplacement) {
      sweep.note(SecureEnclave::deleteFromKeychainWithGroup(group, account), account);
    }
  }
}

void sweepKeys(Sweep& sweep) {
  const auto tags = platform::enclave()->tags();
  if (!tags) return sweep.note(tags.error(), "the enclave's keys");
  for (const std::string& tag : *tags) {
    if (isScopedName(tag, {"privateKey", "signingKey"})) {
      sweep.note(SecureEnclave::removePrivateKey(tag), tag);
    }
  }
}

void sweepDefaults(const platform::UserDefaults& defaults, bool (*ours)(std::string_view),
                   Sweep& sweep) {
  const auto entries = defaults.list("");
  if (!entries) return sweep.note(entries.error(), "the user defaults");
  for (const auto& [key, value] : *entries) {
    if (ours(key)) sweep.note(defaults.remove(key), key);
  }
}

}  // namespace

Result<> eraseLocalData(const QMTSettings& settings) {
  const Trace trace;
  // Nothing in a file that cannot be opened can be deleted item by item, and nothing would open it
  // again: starting afresh beside it is the way out.
  if (const auto status = platform::device()->setAsideUnreadableStorage();
      status != Status::kSuccess) {
    return trace.fail(QMTErrorCode::kStorageAccessFailed,
                      "Failure during secure storage deletion: the storage cannot be opened: "
                      "OSStatus={}",
                      status);
  }
  // Finds the installation id, or makes it, so that a reset after a reset has one to delete.
  if (!installationId(settings)) {
    return trace.fail(QMTErrorCode::kStorageAccessFailed, "Failure during secure storage deletion");
  }
  const auto remains = [&] {
    return trace.fail(QMTErrorCode::kStorageAccessFailed,
                      "Failure during secure storage deletion: some of the stored data remains");
  };
  // While any entry remains, so do all keys and defaults, so that no share is left which no key
  // opens or which the defaults disown.
  Sweep sweep;
  sweepKeychain(settings, sweep);
  if (!sweep.complete()) return remains();
  sweepKeys(sweep);
  sweepDefaults(platform::UserDefaults(), isLibraryDefault, sweep);
  // The suite of the records is the library's alone.
  sweepDefaults(
      EnrollmentMapper::enrollmentDefaults(), [](std::string_view) { return true; }, sweep);
  if (!sweep.complete()) return remains();
  return deleteInstallationId(settings);
}

}  // namespace qmt
