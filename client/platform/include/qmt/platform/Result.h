// How the platform's calls report failure. None of them throws over a failure of the device.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <qmt/export.h>

namespace qmt::platform {

// The answer of the keychain, the enclave and the user defaults. A port may use other numbers too.
enum class Status : int {
  kSuccess = 0,
  kStorageFailure = -36,  // the storage cannot be opened, read or written, damaged files included
  kInvalidArgument = -50,
  kDuplicateItem = -25299,
  kItemNotFound = -25300,           // known to be absent; never the answer of a failed read
  kInteractionNotAllowed = -25308,  // it is there, but the owner has not proven presence
  // This one item or key is garbled for good and may be replaced; the rest of the storage is sound.
  kDamaged = -26275,
  kBusy = -26276,  // another process held a lock for longer than the caller would wait
  kMissingEntitlement = -34018,  // the application may not use that access group
};

// A status is written as its number.
constexpr int format_as(Status status) { return static_cast<int>(status); }

// The domain of the errors that `Error::fromStatus` makes.
inline constexpr std::string_view kStorageErrorDomain = "qmt.platform.storage";

struct QMT_API Error {
  std::string domain;
  int code = 0;
  std::string description;  // for people

  // The error of kStorageErrorDomain whose code is that status.
  static Error fromStatus(Status status);

  // Domain, code and description on one line.
  std::string debugDescription() const;
};

// A value, or the reason why there is none. Asking for the one that is not there throws.
template <class T, class Failure = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : outcome_(std::in_place_index<1>, std::move(failure)) {}

  explicit operator bool() const { return outcome_.index() == 0; }
  T& operator*() & { return std::get<0>(outcome_); }
  const T& operator*() const& { return std::get<0>(outcome_); }
  T&& operator*() && { return std::get<0>(std::move(outcome_)); }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }
  const Failure& error() const { return std::get<1>(outcome_); }

 private:
  std::variant<T, Failure> outcome_;
};

}  // namespace qmt::platform
