#pragma once

#include <mutex>

#include <qmt/platform/Device.h>

namespace qmt::platform {

// The latest failure of a device's storage, which the parts that share the storage note and its
// Device tells.
class FailureRecord {
 public:
  void note(StorageFailure failure) {
    const std::lock_guard lock(mutex_);
    last_ = std::move(failure);
  }

  StorageFailure last() const {
    const std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  StorageFailure last_;
};

}  // namespace qmt::platform
