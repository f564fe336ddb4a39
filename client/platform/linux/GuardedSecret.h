#pragma once

#include <qmt/platform/Presence.h>

#include "base/bytes.h"
#include "client/platform/linux/Database.h"

namespace qmt::platform {

// A keychain item or an enclave key as it is stored.
struct GuardedSecret {
  // From the columns access_control and data.
  static GuardedSecret from(const Database::Row& row) {
    return {static_cast<AccessControl>(row.integer(0)), to_secret(row.bytes(1))};
  }

  AccessControl access;
  SecretBytes data;
};

inline bool opensTo(AccessControl access, const PresenceContext* context) {
  return access == AccessControl::kNone || (context != nullptr && context->holds(access));
}

}  // namespace qmt::platform
