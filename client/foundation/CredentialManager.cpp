#include "client/foundation/CredentialManager.h"

#include <fmt/format.h>

#include <qmt/RelyingParty.h>
#include <qmt/platform/Platform.h>

#include "base/text.h"
#include "client/foundation/EnrollmentMapper.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/identifiers.h"
#include "client/foundation/logValues.h"
#include "client/foundation/persistence.h"
#include "client/foundation/texts.h"

namespace qmt {
namespace {

void updateRecord(const std::string& userId, CredentialType type,
                  const std::optional<std::string>& credentialId) {
  EnrollmentMapper::updateEnrollment(userId, [&](UserEnrollmentInfo& record) {
    auto& id = type == CredentialType::kMpc ? record.mpcCredentialId : record.passkeyCredentialId;
    id = credentialId;
    record.state = CredentialManager::getCredentialState(userId);
  });
}

std::unexpected<QMTError> unreadableMarker(platform::Status status, const Trace& trace) {
  return trace.fail(QMTErrorCode::kStorageAccessFailed,
                    "The device could not read whether the user is enrolled: OSStatus={}", status);
}

// Whether the device keeps a store for the identity of the user's stored mapping. Nothing when no
// mapping names a UUID, or no installation id can be had: then no store can be told to be the
// user's, and the steps that need one say why. The entry tells, not the defaults, which may be
// stale.
std::expected<std::optional<bool>, platform::Status> hasStoreOfMapping(
    const std::optional<std::string>& identityId, const QMTSettings& settings) {
  if (!identityId || !isUuidText(*identityId)) return std::nullopt;
  QMTSettings owner = settings;
  owner.consumerId = ascii_lower(*identityId);
  const auto installation = installationId(owner);
  if (!installation) return std::nullopt;
  const auto present = SecureEnclave::hasBioProtectedEntry(storageIdentifier(owner, installation));
  if (!present) return std::unexpected(present.error());
  return *present;
}

}  // namespace

std::string CredentialManager::credentialKeyForUser(std::string_view userId, CredentialType type) {
  return fmt::format("{}{}_{}", kCredentialMarkerPrefix, userId,
                     type == CredentialType::kMpc ? "mpc" : "passkey");
}

std::string_view CredentialManager::getStateDescription(EnrollmentState state) {
  switch (state) {
    case EnrollmentState::kMpcOnly:
      return "MPC only";
    case EnrollmentState::kPasskeyOnly:
      return "Passkey only";
    case EnrollmentState::kBoth:
      return "Both credentials (Vantrel complete)";
    default:
      return "No credentials";
  }
}

std::expected<bool, platform::Status> CredentialManager::readMarker(const std::string& userId,
                                                                    CredentialType type) {
  if (userId.empty()) return false;
  const auto marker = platform::UserDefaults().read(credentialKeyForUser(userId, type));
  if (!marker) {
    if (marker.error() == platform::Status::kItemNotFound) return false;
    return std::unexpected(marker.error());
  }
  return markerIn(*marker);
}

bool CredentialManager::markerIn(const platform::DefaultsValue& marker) {
  const auto* const id = std::get_if<std::string>(&marker);
  return id ? !id->empty() : std::get<bool>(marker);
}

bool CredentialManager::hasCredential(const std::string& userId, CredentialType type) {
  return readMarker(userId, type).value_or(false);
}

EnrollmentState CredentialManager::getCredentialState(const std::string& userId) {
  return enrollmentState(hasCredential(userId, CredentialType::kMpc),
                         hasCredential(userId, CredentialType::kPasskey));
}

Result<EnrollmentState> CredentialManager::readCredentialState(const std::string& userId,
                                                               const Trace& trace) {
  std::expected<bool, platform::Status> mpc = false;
  std::expected<bool, platform::Status> passkey = false;
  platform::keychain()->reading([&] {
    mpc = readMarker(userId, CredentialType::kMpc);
    passkey = readMarker(userId, CredentialType::kPasskey);
  });
  if (mpc && passkey) return enrollmentState(*mpc, *passkey);
  return unreadableMarker(mpc ? passkey.error() : mpc.error(), trace);
}

Result<bool> CredentialManager::readCredential(const std::string& userId, CredentialType type,
                                               const Trace& trace) {
  const auto marker = readMarker(userId, type);
  if (marker) return *marker;
  return unreadableMarker(marker.error(), trace);
}

Result<std::optional<std::string>> CredentialManager::readMpcEnrolment(const std::string& userId,
                                                                       const QMTSettings& settings,
                                                                       const Trace& trace) {
  std::expected<bool, platform::Status> marked = false;
  std::optional<std::string> markedId;
  std::expected<std::optional<std::string>, platform::Status> storedId;
  std::expected<std::optional<std::string>, platform::Status> mapping;
  std::expected<std::optional<bool>, platform::Status> found;
  platform::keychain()->reading([&] {
    marked = readMarker(userId, CredentialType::kMpc);
    markedId = getCredentialId(userId, CredentialType::kMpc);
    storedId = readMpcCredentialId(userId);
    mapping = readIdentityMapping(userId);
    if (mapping) found = hasStoreOfMapping(*mapping, settings);
  });
  if (!marked) return unreadableMarker(marked.error(), trace);
  // A damaged mapping may name the store of the share, which the records could not be held to.
  if (!mapping) return identityMappingFailure(userId, mapping.error(), trace);
  if (!storedId) {
    return trace.fail(QMTErrorCode::kStorageAccessFailed,
                      "The device could not read the user's credential ID: OSStatus={}",
                      storedId.error());
  }
  if (!found) {
    return trace.fail(QMTErrorCode::kStorageAccessFailed,
                      "The device could not read whether it keeps the user's credential: "
                      "OSStatus={}",
                      found.error());
  }
  const std::optional<bool>& store = *found;
  // Un-enrolment leaves the stored id behind, so it alone says nothing. The marker holds the same
  // id, and a stored one that differs is left from an enrolment before.
  if (!*marked && !store.value_or(false)) return std::nullopt;
  const auto& stored = *storedId;
  const bool agree = !hasText(markedId) || !hasText(stored) || markedId == stored;
  auto id = hasText(markedId) ? markedId : stored;
  if (*marked && store.value_or(true) && agree && hasText(id)) return id;
  trace.error(
      "[MPC] Only part of the user's records is stored: marker {}, credential id {}, share {}",
      presentOrAbsent(*marked), !agree ? "conflicting" : presentOrAbsent(hasText(id)),
      store ? presentOrAbsent(*store) : "of no known identity");
  return SecureEnclave::lostForGood("This device keeps only part of the user's credential");
}

std::optional<std::string> CredentialManager::getCredentialId(const std::string& userId,
                                                              CredentialType type) {
  if (userId.empty()) return std::nullopt;
  return platform::UserDefaults().text(credentialKeyForUser(userId, type));
}

void CredentialManager::storeCredential(const std::string& userId, CredentialType type) {
  storeCredential(userId, std::nullopt, type);
}

void CredentialManager::storeCredential(const std::string& userId,
                                        const std::optional<std::string>& credentialId,
                                        CredentialType type) {
  if (userId.empty()) return;
  auto id = credentialId;
  if (id) id = RelyingParty::normalizeCredentialId(*id);
  using Marker = platform::DefaultsValue;
  writeDefault(credentialKeyForUser(userId, type), hasText(id) ? Marker(*id) : Marker(true));
  updateRecord(userId, type, id);
}

void CredentialManager::removeCredential(const std::string& userId, CredentialType type) {
  if (userId.empty()) return;
  removeDefault(credentialKeyForUser(userId, type));
  updateRecord(userId, type, std::nullopt);
}

void CredentialManager::removeAllCredentials(const std::string& userId) {
  removeCredential(userId, CredentialType::kMpc);
  removeCredential(userId, CredentialType::kPasskey);
}

}  // namespace qmt
