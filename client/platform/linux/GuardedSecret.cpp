/*
 * Checks a stored secret against its checksum as it is read from the database, and reports a
 * mismatch as kDamaged.
 */
#include "client/platform/linux/GuardedSecret.h"

#include <algorithm>
#include <array>

#include "base/digest.h"

namespace qmt::platform {

// The access byte precedes the 32-byte hash, so a changed access level shows as well.
Bytes GuardedSecret::checksum(AccessControl access, ByteView data) {
  return concat(std::array{static_cast<std::uint8_t>(access)}, sha256(data));
}

Result<GuardedSecret, Status> GuardedSecret::load(Database& database, Database::Sql sql,
                                                  Database::Parameters parameters) {
  bool intact = false;
  auto secret = database.one(sql, parameters, [&](const Database::Row& row) {
    GuardedSecret stored{static_cast<AccessControl>(row.integer(0)), to_secret(row.bytes(1))};
    intact = std::ranges::equal(checksum(stored.access, stored.data), row.bytes(2));
    return stored;
  });
  // A failed query keeps its own status.
  if (secret && !intact) return Status::kDamaged;
  return secret;
}

}  // namespace qmt::platform
