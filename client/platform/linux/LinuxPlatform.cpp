#include <cerrno>

#include <qmt/platform/LinuxPlatform.h>

#include "client/platform/linux/CurlHttpClient.h"
#include "client/platform/linux/DeviceFolder.h"
#include "client/platform/linux/FileLocks.h"
#include "client/platform/linux/HandlerPresence.h"
#include "client/platform/linux/HostMainQueue.h"
#include "client/platform/linux/LinuxDevice.h"
#include "client/platform/linux/SoftwareEnclave.h"
#include "client/platform/linux/SoftwarePasskeys.h"
#include "client/platform/linux/SqliteDefaults.h"
#include "client/platform/linux/SqliteKeychain.h"
#include "client/platform/linux/SystemClock.h"
#include "client/platform/linux/ThreadPool.h"

namespace qmt::platform {
namespace {

// Made absolute now, since the working directory may change before the first use.
std::filesystem::path deviceFolder(const LinuxOptions& options) {
  if (options.folder.empty()) return defaultDeviceFolder(options.bundleId);
  std::error_code ignored;  // the empty path fails at the first use
  return std::filesystem::absolute(options.folder, ignored);
}

}  // namespace

Platform makeLinuxPlatform(LinuxOptions options) {
  if (options.bundleId.empty()) options.bundleId = program_invocation_short_name;

  const auto folder = deviceFolder(options);
  const auto owner = std::make_shared<const Owner>(std::move(options.presenceHandler),
                                                   std::move(options.ownerCheck));
  const auto main = std::make_shared<HostMainQueue>();
  const auto pool = std::make_shared<ThreadPool>();
  const auto systemClock = std::make_shared<SystemClock>();
  const auto chosenClock = options.clock ? options.clock : systemClock;
  const auto failures = std::make_shared<FailureRecord>();
  const auto database = std::make_shared<Database>(folder, chosenClock, failures);
  const auto curl = std::make_shared<CurlHttpClient>(pool, options.certificateAuthorities);
  const auto locks = std::make_shared<FileLocks>(folder, chosenClock, failures);

  return {
      .keychain = std::make_shared<SqliteKeychain>(database),
      .defaults = std::make_shared<SqliteDefaults>(database),
      .enclave = std::make_shared<SoftwareEnclave>(database),
      .presence = std::make_shared<HandlerPresence>(owner, pool, chosenClock),
      .passkeys = std::make_shared<SoftwarePasskeys>(database, owner, pool, main),
      .http = curl,
      .device = std::make_shared<LinuxDevice>(database, failures,
                                              Bundle{options.bundleId, options.appIdentifierPrefix},
                                              options.systemVersion),
      .locks = locks,
      .mainQueue = main,
      .globalQueue = pool,
      .clock = chosenClock,
      .shutDown =
          [=] {
            systemClock->shutDown();
            curl->shutDown();
            locks->shutDown();
            pool->shutDown();
            main->shutDown();
          },
  };
}

Platform makeDefaultPlatform() { return makeLinuxPlatform(); }

}  // namespace qmt::platform
