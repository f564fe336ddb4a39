#include "client/platform/linux/LinuxDevice.h"

#include <cstdlib>

#include <sys/utsname.h>

#include "base/text.h"
#include "client/platform/linux/SystemLog.h"

namespace qmt::platform {
namespace {

utsname machineRecord() {
  utsname record{};
  uname(&record);
  return record;
}

}  // namespace

// The mutex guards only the kept name: a caller may already hold the database, which takes its own
// lock, so holding this one across the database would invert their order. Two first calls at once
// read or make the one stored name alike.
Result<std::string, Status> LinuxDevice::name() {
  {
    const std::lock_guard lock(mutex_);
    if (name_) return *name_;
  }

  const auto firstColumn = [](const Database::Row& row) { return row.text(0); };
  auto stored = database_->one("SELECT name FROM device", {}, firstColumn);
  if (!stored && stored.error() == Status::kItemNotFound) {
    // When another process was quicker, the update changes nothing and serves to return its name.
    stored = database_->one(
        "INSERT INTO device (id, name) VALUES (1, ?)"
        " ON CONFLICT (id) DO UPDATE SET name = name RETURNING name",
        {lossy_utf8(machineRecord().nodename)}, firstColumn);
  }
  if (stored) {
    const std::lock_guard lock(mutex_);
    name_ = *stored;
  }
  return stored;
}

std::string LinuxDevice::model() const {
  const char* simulated = secure_getenv("SIMULATOR_MODEL_IDENTIFIER");
  return lossy_utf8(simulated != nullptr ? simulated : machineRecord().machine);
}

Bundle LinuxDevice::libraryBundle() const {
  return {
      .identifier = "com.kellmarn.qmt", .shortVersion = QMT_VERSION, .buildVersion = QMT_VERSION};
}

void LinuxDevice::log(std::string_view line) { writeSystemLog(line); }

}  // namespace qmt::platform
