#pragma once

#include <qmt/platform/Presence.h>

#include "base/bytes.h"
#include "client/platform/linux/Database.h"

namespace qmt::platform {

// A keychain item or an enclave key as it is stored.
struct GuardedSecret {
  // Stored beside the secret. SQLite checks its own structures only, and would hand out a zeroed
  // sector of a value as if it had been written so.
  static Bytes checksum(AccessControl access, ByteView data);

  // From the one row of a query for the columns access_control, data and checksum.
  static Result<GuardedSecret, Status> load(Database& database, Database::Sql sql,
                                            Database::Parameters parameters);

  AccessControl access;
  SecretBytes data;
};

inline bool opensTo(AccessControl access, const PresenceContext* context) {
  return access == AccessControl::kNone || (context != nullptr && context->holds(access));
}

}  // namespace qmt::platform
