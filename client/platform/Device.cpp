#include <fmt/format.h>

#include <qmt/platform/Device.h>

namespace qmt::platform {

std::string SystemVersion::text() const {
  if (patch == 0) return fmt::format("{}.{}", major, minor);
  return fmt::format("{}.{}.{}", major, minor, patch);
}

}  // namespace qmt::platform
