#include "client/platform/RunGuarded.h"

#include <exception>

#include <fmt/format.h>

#include <qmt/platform/Platform.h>

namespace qmt::platform {

void runGuarded(Work work) noexcept {
  try {
    work();
  } catch (const std::exception& exception) {
    device()->log(fmt::format("QMT: queued work threw an exception: {}", exception.what()));
  } catch (...) {
    device()->log("QMT: queued work threw an exception");
  }
  work = nullptr;
}

}  // namespace qmt::platform
