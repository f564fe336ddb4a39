#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include <qmt/platform/Device.h>

namespace qmt::platform {

// The latest failure of a device's storage on each thread, which the parts that share the storage
// note and its Device tells. A storage call fails on the thread that made it, and the caller words
// its error there, so another thread's failure never lends that error its reason.
class FailureRecord {
 public:
  void note(StorageFailure failure) { onThisThread()[serial_] = std::move(failure); }

  StorageFailure last() const {
    const auto& noted = onThisThread();
    const auto found = noted.find(serial_);
    return found == noted.end() ? StorageFailure() : found->second;
  }

 private:
  // Each thread's notes go with it. A record is known by a number that no other record of the
  // process has, so a new one never finds a note of one that has gone.
  static std::map<std::uint64_t, StorageFailure>& onThisThread() {
    thread_local std::map<std::uint64_t, StorageFailure> noted;
    return noted;
  }

  inline static std::atomic<std::uint64_t> records_{0};
  const std::uint64_t serial_ = records_.fetch_add(1) + 1;
};

}  // namespace qmt::platform
