#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qmt/bytes.h>
#include <qmt/platform/LinuxPlatform.h>

#include "tests/support/device/Activity.h"
#include "tests/support/device/Faults.h"
#include "tests/support/device/ManualClock.h"
#include "tests/support/device/ScriptedOwner.h"
#include "tests/support/device/TemporaryFolder.h"

namespace qmt::test {

struct DeviceOptions {
  bool manualClock = false;
  bool presenceHandler = true;
  std::string bundleId = "com.example.host";
  std::string appIdentifierPrefix;
  platform::SystemVersion systemVersion{17, 0};
  std::string name;  // in place of the stored device name
  // Replaces or wraps parts before the platform is installed. Faults apply on top.
  std::function<void(platform::Platform&)> customize;
};

// The real Linux platform in a temporary folder, installed while the object lives. Make it before
// any client; the test's own thread is the main one. Work that is pending at its end is dropped.
class TestDevice {
 public:
  static constexpr std::chrono::seconds kLimit{60};

  explicit TestDevice(DeviceOptions options = {});
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;
  ~TestDevice();

  // What a new process would find: the same folder, with no pending work and no proof of
  // presence. The owner, the faults, the manual clock and the system log go on.
  void restart() { restart(options_); }
  void restart(DeviceOptions options);

  // Runs the main queue until `done` holds; false when the limit passes first.
  [[nodiscard]] bool runUntil(const std::function<bool()>& done,
                              std::chrono::milliseconds limit = kLimit);

  // Runs the main queue until no work, request or prompt is left; timers do not count. Afterwards
  // it is safe to say that something did not happen, or happened only once.
  void settle();

  // Like settle, but until nothing is owed but the replies that the test holds back and exactly
  // `lockWaits` locks, which another process holds. Every other flow then waits for one of those.
  void settleAround(int heldReplies, int lockWaits = 0);

  // With the manual clock: settles, moves the time on and settles again.
  void advance(std::chrono::nanoseconds duration);
  // Like runUntil, but jumps to the manual clock's next timer whenever all else has settled.
  [[nodiscard]] bool runSkippingDelays(const std::function<bool()>& done);

  // Changes a byte in the middle of the one stored copy of `stored`, where only the checksum
  // beside it can tell, and restarts.
  void damageStored(ByteView stored);

  ScriptedOwner& owner() { return *owner_; }
  Faults& faults() { return *faults_; }
  ManualClock& clock() { return *clock_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  // The lines written to the system log, which stay off the terminal.
  std::vector<std::string> systemLog() const;

  struct Log;

 private:
  void start();
  void stop();

  DeviceOptions options_;
  TemporaryFolder folder_;
  std::shared_ptr<ScriptedOwner> owner_ = std::make_shared<ScriptedOwner>();
  std::shared_ptr<Faults> faults_ = std::make_shared<Faults>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<Log> log_;
  std::shared_ptr<const platform::Platform> installed_;
  std::optional<Activity> activity_;
};

}  // namespace qmt::test
