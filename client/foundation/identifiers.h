// The identifiers under which a device's keys and stores live. Nothing is cached: each call asks
// the device anew.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <qmt/QMTSettings.h>
#include <qmt/platform/Result.h>

#include "base/uuid.h"
#include "client/foundation/Result.h"

namespace qmt {

// The version-4 UUID made of the first 16 bytes of the text's SHA-512.
Uuid stringToUUID(std::string_view text);

// Derived from the device's name and a random UUID in the keychain, which is made on first use.
// Nothing if either cannot be had right now; what is stored then stays as it is.
std::optional<Uuid> installationId(const QMTSettings& settings);

// Whether the device holds that installation id now, without making one: false when it holds none
// or another, as after a reset; the status when it cannot be read.
std::expected<bool, platform::Status> holdsInstallationId(const QMTSettings& settings,
                                                          const Uuid& installationId);

// Deletes that UUID, so that the next installation id is a new one. Fails with 104.
Result<> deleteInstallationId(const QMTSettings& settings);

// Names the store and the signing key of the settings' consumer id.
Uuid storageIdentifier(const QMTSettings& settings, const std::optional<Uuid>& installationId);

// Names the entry that holds a consumer's credential alone.
Uuid webauthnStorageIdentifier(const QMTSettings& settings, std::string_view consumerId);

}  // namespace qmt
