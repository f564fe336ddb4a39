#include "client/ceremonies/passkeySupport.h"

#include <qmt/platform/Platform.h>

namespace qmt {
namespace {

constexpr platform::SystemVersion kFirstVersionWithPasskeys{16};

}  // namespace

bool passkeysSupported(bool configured) { return !whyPasskeysUnsupported(configured, {}); }

std::optional<std::string> whyPasskeysUnsupported(bool configured,
                                                  std::string_view notConfiguredReason) {
  const platform::SystemVersion version = platform::device()->systemVersion();
  if (version < kFirstVersionWithPasskeys) {
    return "Passkeys require iOS 16.0 or later. Current version: " + version.text();
  }
  if (!configured) return std::string(notConfiguredReason);
  return std::nullopt;
}

bool declinesPasskey(std::string_view userVerification) {
  return userVerification == "prevented" || userVerification == "discouraged";
}

}  // namespace qmt
