#include <fmt/format.h>

#include <qmt/platform/Result.h>

namespace qmt::platform {
namespace {

const char* describe(Status status) {
  switch (status) {
    case Status::kSuccess:
      return "No error.";
    case Status::kStorageFailure:
      return "The storage could not be read or written.";
    case Status::kInvalidArgument:
      return "An argument is not valid.";
    case Status::kDuplicateItem:
      return "The item exists already.";
    case Status::kItemNotFound:
      return "There is no such item.";
    case Status::kInteractionNotAllowed:
      return "The owner has not proven presence.";
    case Status::kDamaged:
      return "The data is damaged.";
    case Status::kBusy:
      return "Another process holds the lock.";
    case Status::kMissingEntitlement:
      return "The application may not use this access group.";
  }
  return "The operation failed.";
}

}  // namespace

Error Error::fromStatus(Status status) {
  return {std::string(kStorageErrorDomain), static_cast<int>(status), describe(status)};
}

std::string Error::debugDescription() const {
  return fmt::format("{} (error {} of {})", description, code, domain);
}

}  // namespace qmt::platform
