#pragma once

#include <mutex>
#include <optional>

#include <qmt/platform/Device.h>

#include "client/platform/linux/Database.h"

namespace qmt::platform {

class LinuxDevice final : public Device {
 public:
  LinuxDevice(std::shared_ptr<Database> database, std::shared_ptr<const FailureRecord> failures,
              Bundle mainBundle, SystemVersion systemVersion)
      : database_(std::move(database)),
        failures_(std::move(failures)),
        mainBundle_(std::move(mainBundle)),
        systemVersion_(systemVersion) {}

  // The host name that the machine had when the folder was first used: host names change, and
  // every enrolment would be lost with this one.
  Result<std::string, Status> name() override;
  std::string model() const override;
  SystemVersion systemVersion() const override { return systemVersion_; }
  Bundle mainBundle() const override { return mainBundle_; }
  Bundle libraryBundle() const override;
  Window firstWindow() const override { return nullptr; }
  void log(std::string_view line) override;
  StorageFailure lastStorageFailure() const override { return failures_->last(); }
  Status setAsideUnreadableStorage() override { return database_->setAsideIfUnreadable(); }

 private:
  std::shared_ptr<Database> database_;
  std::shared_ptr<const FailureRecord> failures_;
  Bundle mainBundle_;
  SystemVersion systemVersion_;

  std::mutex mutex_;
  std::optional<std::string> name_;
};

}  // namespace qmt::platform
