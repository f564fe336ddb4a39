/*
 * Runs a Linux platform for one test and replaces it on restart. start builds the parts, wraps
 * them for logging, customization and faults, begins to track activity and installs the result;
 * stop shuts that platform down and clears the manual clock. The folder, owner, faults, clock and
 * log belong to the TestDevice and so carry over from one start to the next. The settle and run
 * methods drive the installed main queue and ask the activity tracker when nothing is left to do.
 */
#include "tests/support/device/TestDevice.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include <gtest/gtest.h>

namespace qmt::test {

using namespace platform;

// Shared with the recording devices, so a client that still holds an old platform can go on
// logging. The mutex guards the lines.
struct TestDevice::Log {
  std::mutex mutex;
  std::vector<std::string> lines;
};

namespace {

class RecordingDevice final : public Device {
 public:
  RecordingDevice(std::shared_ptr<Device> real, std::string name,
                  std::shared_ptr<TestDevice::Log> log)
      : real_(std::move(real)), name_(std::move(name)), log_(std::move(log)) {}

  // An empty name means that none was chosen, and the real device is asked.
  Result<std::string, Status> name() override { return name_.empty() ? real_->name() : name_; }
  std::string model() const override { return real_->model(); }
  SystemVersion systemVersion() const override { return real_->systemVersion(); }
  Bundle mainBundle() const override { return real_->mainBundle(); }
  Bundle libraryBundle() const override { return real_->libraryBundle(); }
  Window firstWindow() const override { return real_->firstWindow(); }
  StorageFailure lastStorageFailure() const override { return real_->lastStorageFailure(); }
  Status setAsideUnreadableStorage() override { return real_->setAsideUnreadableStorage(); }

  void log(std::string_view line) override {
    const std::lock_guard lock(log_->mutex);
    log_->lines.emplace_back(line);
  }

 private:
  std::shared_ptr<Device> real_;
  std::string name_;
  std::shared_ptr<TestDevice::Log> log_;
};

// Between tests: a client that outlives its device must reach neither that device nor the
// developer's own folder.
void installSwitchedOffDevice() {
  // /dev/null is not a directory, so no folder can be made beneath it and nothing can be stored.
  Platform off = makeLinuxPlatform({.folder = "/dev/null/switched-off"});
  off.shutDown();
  off.device = std::make_shared<RecordingDevice>(off.device, "switched off",
                                                 std::make_shared<TestDevice::Log>());
  const auto faults = std::make_shared<Faults>();
  faults->fail(Fault{});
  addFaults(off, faults);
  install(std::move(off));
}

}  // namespace

TestDevice::TestDevice(DeviceOptions options)
    : options_(std::move(options)), log_(std::make_shared<Log>()) {
  start();
}

TestDevice::~TestDevice() {
  stop();
  installSwitchedOffDevice();
}

void TestDevice::restart(DeviceOptions options) {
  stop();
  options_ = std::move(options);
  start();
}

void TestDevice::start() {
  LinuxOptions options{.folder = folder(),
                       .bundleId = options_.bundleId,
                       .appIdentifierPrefix = options_.appIdentifierPrefix,
                       .systemVersion = options_.systemVersion};
  if (options_.manualClock) options.clock = clock_;
  if (options_.presenceHandler) {
    // The bound pointer shares ownership of the owner, so a late prompt still finds it.
    options.presenceHandler = std::bind_front(&ScriptedOwner::answer, owner_);
    options.ownerCheck = std::bind_front(&ScriptedOwner::check, owner_);
  }

  Platform parts = makeLinuxPlatform(std::move(options));
  parts.device = std::make_shared<RecordingDevice>(parts.device, options_.name, log_);
  if (options_.customize) options_.customize(parts);
  addFaults(parts, faults_);
  // Replaces the tracker of the previous start. It has to see the parts before they are moved into
  // install.
  activity_.emplace(parts);
  install(std::move(parts));
  installed_ = current();
}

void TestDevice::stop() {
  installed_->shutDown();
  // The clock outlives the platform; a timer left in it would fire into the next start.
  clock_->dropTimers();
}

void TestDevice::damageStored(ByteView stored) {
  stop();
  const std::filesystem::path file = folder() / "device.db";
  std::ifstream input(file, std::ios::binary);
  std::string contents{std::istreambuf_iterator<char>(input), {}};
  input.close();
  const std::string_view needle(reinterpret_cast<const char*>(stored.data()), stored.size());
  const auto at = contents.find(needle);
  ASSERT_NE(at, std::string::npos) << "not stored";
  // Searching from one byte further on also finds a copy that overlaps the first.
  ASSERT_EQ(contents.find(needle, at + 1), std::string::npos) << "stored more than once";
  // Flips the lowest bit of one byte and keeps the length: for 32 stored bytes found at 100, the
  // byte at 116 changes.
  contents[at + needle.size() / 2] ^= 0x01;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
  start();
}

bool TestDevice::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return installed_->mainQueue->runUntil(done, limit);
}

void TestDevice::settle() {
  EXPECT_TRUE(runUntil([&] { return activity_->isIdle(); })) << "the device never came to rest";
}

void TestDevice::settleAround(int heldReplies, int lockWaits) {
  EXPECT_TRUE(runUntil([&] {
    const int waits = activity_->lockWaits();
    // Lock waits are themselves counted as pending. With two held replies and one lock wait,
    // pending must be exactly 3.
    return waits == lockWaits && activity_->pending() == heldReplies + waits;
  })) << "the device never came to rest with "
      << lockWaits << " locks waited for";
}

void TestDevice::advance(std::chrono::nanoseconds duration) {
  ASSERT_TRUE(options_.manualClock);
  // Lets queued work set its timers first, so that they count from the time before the move.
  settle();
  clock_->advance(duration);
  settle();
}

bool TestDevice::runSkippingDelays(const std::function<bool()>& done) {
  return runUntil([&] {
    // In this order: once the device is idle, nothing but a timer can change the answer.
    const bool idle = activity_->isIdle();
    if (done()) return true;
    // Goes exactly as far as the next timer, so later ones wait for another round. A delay of zero
    // still fires its timer. The condition is then asked again on the next pass.
    if (const auto delay = clock_->timeToNextTimer(); idle && delay) clock_->advance(*delay);
    return false;
  });
}

std::vector<std::string> TestDevice::systemLog() const {
  const std::lock_guard lock(log_->mutex);
  return log_->lines;
}

}  // namespace qmt::test
