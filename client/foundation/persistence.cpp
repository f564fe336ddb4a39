/*
 * Wraps keychain and user-defaults writes with shared rules for failure. Keychain results go back
 * to the caller, while a default that cannot be written or removed only leaves a warning. Grouped
 * writes run inside one keychain transaction, which an exception of a private type abandons.
 */
#include "client/foundation/persistence.h"

#include <qmt/platform/Platform.h>

#include "client/foundation/Logger.h"

namespace qmt {

using platform::Status;

Status putItem(const platform::ItemName& name, ByteView data, platform::Protection protection) {
  const auto keychain = platform::keychain();
  const Status status = keychain->add(name, data, protection);
  // Deleting and adding anew would leave a gap in which a crash loses the item, so a duplicate is
  // updated instead.
  return status == Status::kDuplicateItem ? keychain->update(name, data, protection) : status;
}

// A body that ends by throwing leaves out the transaction whole, which is how a failure that
// `writes` returns undoes the writes before it.
Result<> writeTogether(const std::function<Result<>()>& writes, const Trace& trace) {
  struct Undone {};
  // Declared outside the transaction's body, so that the failure returned by writes outlives the
  // exception and can be handed to the caller.
  Result<> written;
  Status committed = Status::kSuccess;
  {
    // Lives until the inner block is left, by either path, so the commit failure below is reported
    // after the holding has ended.
    const Logger::Holding quiet;
    try {
      committed = platform::keychain()->together([&] {
        written = writes();
        if (!written) throw Undone();
      });
    } catch (const Undone&) {
      return written;
    }
  }
  // The writes can all succeed and the commit still fail; that must not be reported as success.
  if (written && committed != Status::kSuccess) {
    return trace.fail(QMTErrorCode::kStorageAccessFailed,
                      "Secure storage write failed: OSStatus={}", committed);
  }
  return written;
}

void writeDefault(std::string_view key, const platform::DefaultsValue& value,
                  const platform::UserDefaults& defaults) {
  if (const Status status = defaults.write(key, value); status != Status::kSuccess) {
    logger.warn("Could not write the user default {}: status {}", key, status);
  }
}

void removeDefault(std::string_view key, const platform::UserDefaults& defaults) {
  if (const Status status = defaults.remove(key); status != Status::kSuccess) {
    logger.warn("Could not remove the user default {}: status {}", key, status);
  }
}

platform::DefaultsEntries defaultsBehind(std::string_view prefix,
                                         const platform::UserDefaults& defaults) {
  platform::DefaultsEntries found;
  if (const auto entries = defaults.list(prefix)) {
    // Cutting the prefix relies on list returning only keys that begin with it. With the prefix
    // "credential_", the key "credential_u1_mpc" is found as "u1_mpc".
    for (const auto& [key, value] : *entries) found.emplace(key.substr(prefix.size()), value);
  }
  return found;
}

}  // namespace qmt
