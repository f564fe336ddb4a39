#include "client/foundation/BundleIdentifierUtil.h"

#include <qmt/platform/Platform.h>

#include "base/deployment.h"
#include "client/foundation/texts.h"

namespace qmt::BundleIdentifierUtil {
namespace {

constexpr std::size_t kTeamIdLength = 10;

bool beginsWithTeamId(std::string_view name) { return name.find('.') == kTeamIdLength; }

}  // namespace

std::string extractTeamIdWithConfig(const QMTSettings& settings) {
  std::string prefix = replaced(platform::device()->mainBundle().appIdentifierPrefix, ".", "");
  if (prefix.size() == kTeamIdLength) return prefix;

  const std::string group = settings.keychainGroup.value_or("");
  if (beginsWithTeamId(group)) return group.substr(0, kTeamIdLength);
  return std::string(deployment::kTeamId);
}

std::string buildFullBundleIdentifierWithConfig(const QMTSettings& settings) {
  std::string identifier = platform::device()->mainBundle().identifier;
  if (beginsWithTeamId(identifier) && identifier.size() > kTeamIdLength + 1) return identifier;
  return extractTeamIdWithConfig(settings) + "." + identifier;
}

}  // namespace qmt::BundleIdentifierUtil
