// What the device and the application say about themselves, and the system log.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include <qmt/platform/Result.h>

namespace qmt::platform {

// Compares as versions do: `systemVersion() >= SystemVersion{16}`.
struct QMT_API SystemVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;

  // "17.0", or "17.0.1" with a patch number.
  std::string text() const;

  friend auto operator<=>(const SystemVersion&, const SystemVersion&) = default;
};

// An empty text stands for a missing entry.
struct Bundle {
  std::string identifier;
  std::string appIdentifierPrefix;  // the developer team's, as in "ABCDE12345."
  std::string shortVersion;
  std::string buildVersion;
};

// Why the device's storage failed, for the messages of the errors that it causes.
struct StorageFailure {
  std::string reason;  // for people, naming the file or folder; empty when none is known
  bool unreadable =
      false;          // its file cannot be opened as the storage: see setAsideUnreadableStorage
  bool held = false;  // another process held a lock of the storage for longer than a call waits
};

// A window of the platform's own kind; null for none.
using Window = void*;

class QMT_API Device {
 public:
  virtual ~Device() = default;

  // Every identifier derives from the name, so a name that cannot be read is never made up.
  virtual Result<std::string, Status> name() = 0;
  // The value of SIMULATOR_MODEL_IDENTIFIER when that is set, else the machine's type.
  virtual std::string model() const = 0;
  virtual SystemVersion systemVersion() const = 0;

  // The host application's bundle, and the one that holds this library.
  virtual Bundle mainBundle() const = 0;
  virtual Bundle libraryBundle() const = 0;

  virtual Window firstWindow() const = 0;

  // Writes one line to the system log.
  virtual void log(std::string_view line) = 0;

  // The latest failure of the storage that gave kStorageFailure on the calling thread: that of a
  // storage call that has just failed there. Empty before the first one.
  virtual StorageFailure lastStorageFailure() const { return {}; }

  // For a full local reset: when the storage's file cannot be opened as such, moves it aside
  // under a name that says so, so that the storage starts empty. Deletes nothing, for its owner
  // may still want to recover it. kSuccess also when there was nothing to move; kStorageFailure
  // when the storage can be neither opened nor moved. Must not run while another process uses
  // the storage.
  virtual Status setAsideUnreadableStorage() { return Status::kSuccess; }
};

}  // namespace qmt::platform
