#include <mutex>
#include <stdexcept>

#include <qmt/platform/Platform.h>

namespace qmt::platform {
namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<const Platform> platform;
};

// Never destroyed: the destructors of static objects may still ask for the platform.
Installed& installed() {
  static auto* const instance = new Installed;
  return *instance;
}

bool isComplete(const Platform& parts) {
  return parts.keychain && parts.defaults && parts.enclave && parts.presence && parts.passkeys &&
         parts.http && parts.device && parts.locks && parts.mainQueue && parts.globalQueue &&
         parts.clock;
}

}  // namespace

void install(Platform platform) {
  if (!isComplete(platform)) throw std::invalid_argument("a part of the platform is missing");
  // The old platform goes after the lock does, since it waits for work that may call current().
  auto other = std::make_shared<const Platform>(std::move(platform));
  const std::lock_guard lock(installed().mutex);
  installed().platform.swap(other);
}

std::shared_ptr<const Platform> current() {
  const std::lock_guard lock(installed().mutex);
  auto& platform = installed().platform;
  if (!platform) platform = std::make_shared<const Platform>(makeDefaultPlatform());
  return platform;
}

void after(std::chrono::nanoseconds delay, std::shared_ptr<Queue> queue, Work work) {
  clock()->schedule(delay, [queue = std::move(queue), work = std::move(work)]() mutable {
    queue->async(std::move(work));
  });
}

}  // namespace qmt::platform
