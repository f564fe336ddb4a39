#include "client/foundation/CredentialManager.h"

#include <fmt/format.h>

#include <qmt/RelyingParty.h>
#include <qmt/platform/Platform.h>

#include "client/foundation/EnrollmentMapper.h"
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

std::expected<bool, platform::Status> readMarker(const std::string& userId, CredentialType type) {
  if (userId.empty()) return false;
  const auto marker =
      platform::UserDefaults().read(CredentialManager::credentialKeyForUser(userId, type));
  if (!marker) {
    if (marker.error() == platform::Status::kItemNotFound) return false;
    return std::unexpected(marker.error());
  }
  const auto* const id = std::get_if<std::string>(&*marker);
  return id ? !id->empty() : std::get<bool>(*marker);
}

std::unexpected<QMTError> unreadableMarker(platform::Status status, const Trace& trace) {
  return trace.fail(QMTErrorCode::kStorageAccessFailed,
                    "The device could not read whether the user is enrolled: OSStatus={}", status);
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
