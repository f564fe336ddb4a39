#include "platforms/ffi/core/logger.h"

#include <array>

namespace qmt::ffi {

Logger& Logger::shared() {
  static constinit Logger logger;
  return logger;
}

void Logger::set_up(std::uint32_t level_number) {
  constexpr std::array kLevels{Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};
  const Level level = level_number < kLevels.size() ? kLevels[level_number] : Level::Info;
  Level unset = Level::Off;
  max_level_.compare_exchange_strong(unset, level);
}

}  // namespace qmt::ffi
