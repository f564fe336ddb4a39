// The application's identifier as the relying party knows it. Where there is no configuration,
// pass default settings.
#pragma once

#include <string>

#include <qmt/QMTSettings.h>

namespace qmt::BundleIdentifierUtil {

// The ten characters that name the developer team: from the main bundle, else from the keychain
// group, else the deployment's.
std::string extractTeamIdWithConfig(const QMTSettings& settings = {});

// "<team id>.<bundle id>", unless the bundle id looks like that already.
std::string buildFullBundleIdentifierWithConfig(const QMTSettings& settings = {});

}  // namespace qmt::BundleIdentifierUtil
