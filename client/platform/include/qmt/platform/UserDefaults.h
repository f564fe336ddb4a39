// Flags and texts that outlive the process and are no secret.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <qmt/platform/Result.h>

namespace qmt::platform {

using DefaultsValue = std::variant<bool, std::string>;
using DefaultsEntries = std::map<std::string, DefaultsValue>;

// What a platform implements. Each suite has keys of its own; the standard one has the empty
// name. A write is durable once it returns kSuccess, so there is nothing to flush.
class QMT_API DefaultsStore {
 public:
  virtual ~DefaultsStore() = default;

  // Only kItemNotFound means that the key is absent.
  virtual Result<DefaultsValue, Status> read(std::string_view suite, std::string_view key) = 0;
  // Writing the value that is already there costs no more than reading it.
  virtual Status write(std::string_view suite, std::string_view key,
                       const DefaultsValue& value) = 0;
  // Succeeds also when the key is absent.
  virtual Status remove(std::string_view suite, std::string_view key) = 0;
  // The entries whose keys begin with the prefix.
  virtual Result<DefaultsEntries, Status> list(std::string_view suite, std::string_view prefix) = 0;
};

// One suite of the installed platform's store: `UserDefaults().text(key)`.
class QMT_API UserDefaults {
 public:
  explicit UserDefaults(std::string_view suite = {}) : suite_(suite) {}

  Result<DefaultsValue, Status> read(std::string_view key) const;
  Status write(std::string_view key, const DefaultsValue& value) const;
  Status remove(std::string_view key) const;
  Result<DefaultsEntries, Status> list(std::string_view prefix) const;

  // For callers to whom a failed read, a value of the other kind and an absent key are alike.
  std::optional<std::string> text(std::string_view key) const;
  bool flag(std::string_view key) const;

 private:
  std::string suite_;
};

}  // namespace qmt::platform
