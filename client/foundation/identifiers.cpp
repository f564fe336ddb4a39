#include "client/foundation/identifiers.h"

#include <algorithm>

#include <qmt/platform/Platform.h>

#include "base/bytes.h"
#include "base/digest.h"
#include "client/foundation/SecureEnclave.h"

// The texts that are hashed here name what devices have stored: they can never change.

namespace qmt {
namespace {

constexpr const char* kInstallationItem = "installationID";
constexpr const char* kMissing = "(null)";

std::string application(const QMTSettings& settings) {
  return platform::device()->mainBundle().identifier + settings.applicationEnvironment.value_or("");
}

}  // namespace

Uuid stringToUUID(std::string_view text) {
  const auto digest = sha512(bytes_of(text));
  std::array<std::uint8_t, 16> bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return Uuid::version4(bytes);
}

namespace {

// The device's installation id, made of its name and the random id that the keychain keeps.
Uuid installationIdOf(const std::string& deviceName, const Uuid& stored) {
  return stringToUUID(deviceName + "-" + stored.upper_text());
}

}  // namespace

std::optional<Uuid> installationId(const QMTSettings& settings) {
  const auto deviceName = platform::device()->name();
  if (!deviceName) return std::nullopt;
  const auto stored =
      SecureEnclave::findOrCreateUUID(settings.keychainGroup.value_or(""), kInstallationItem);
  if (!stored) return std::nullopt;
  return installationIdOf(*deviceName, *stored);
}

// A garbled item holds no id, and the next use replaces it with a new one.
std::expected<bool, platform::Status> holdsInstallationId(const QMTSettings& settings,
                                                          const Uuid& installationId) {
  const std::string group = settings.keychainGroup.value_or("");
  const auto stored = platform::keychain()->read(
      {.service = kInstallationItem, .account = kInstallationItem, .group = group}, nullptr);
  if (!stored) {
    if (stored.error() == platform::Status::kItemNotFound ||
        stored.error() == platform::Status::kDamaged) {
      return false;
    }
    return std::unexpected(stored.error());
  }
  const auto deviceName = platform::device()->name();
  if (!deviceName) return std::unexpected(deviceName.error());
  const auto id = Uuid::parse_hyphenated(text_of(*stored));
  return id && installationIdOf(*deviceName, *id) == installationId;
}

Result<> deleteInstallationId(const QMTSettings& settings) {
  return SecureEnclave::deleteFromKeychainWithGroup(settings.keychainGroup.value_or(""),
                                                    kInstallationItem);
}

Uuid storageIdentifier(const QMTSettings& settings, const std::optional<Uuid>& installationId) {
  return stringToUUID(application(settings) + settings.hostUrl.value_or(kMissing) +
                      (installationId ? installationId->upper_text() : kMissing) +
                      settings.consumerId.value_or(kMissing));
}

Uuid webauthnStorageIdentifier(const QMTSettings& settings, std::string_view consumerId) {
  return stringToUUID(application(settings) + settings.applicationId.value_or("") +
                      std::string(consumerId));
}

}  // namespace qmt
