/*
 * Stores secrets as rows of the keychain table, each with its access control and a checksum over
 * both. Writes compute the checksum through GuardedSecret, and reads go back through it before the
 * access control is held against the caller's presence context. A name with a group matches that
 * group alone; a name without one is resolved by rowid, the order in which items were added.
 */
#include "client/platform/linux/SqliteKeychain.h"

#include <utility>

#include "client/platform/linux/GuardedSecret.h"

namespace qmt::platform {

Status SqliteKeychain::add(const ItemName& name, ByteView data, Protection protection) {
  const Bytes checksum = GuardedSecret::checksum(protection.access, data);
  const Database::Parameters parameters{name.group,   name.service,
                                        name.account, std::to_underlying(protection.access),
                                        data,         checksum};
  // With a group, items of other groups do not stand in the way.
  if (!name.group.empty()) {
    return database_->change(
        "INSERT INTO keychain (access_group, service, account, access_control, data, checksum)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        parameters);
  }
  // Otherwise a read without a group could go on finding an older item of another group.
  const Status status = database_->change(
      "INSERT INTO keychain (access_group, service, account, access_control, data, checksum)"
      " SELECT ?1, ?2, ?3, ?4, ?5, ?6"
      " WHERE NOT EXISTS (SELECT 1 FROM keychain WHERE service = ?2 AND account = ?3)",
      parameters);
  // The insert adds no row when any group already has the service and account, and change reports
  // that as kItemNotFound. Check and insert are one statement, so no other process can add the
  // item in between.
  return status == Status::kItemNotFound ? Status::kDuplicateItem : status;
}

// The item that a name without a group stands for is the oldest of any group, so that a host which
// drops its group still finds what it stored under it. Each form has an index to itself; both take
// the parameters (group, service, account, ...), and the first leaves the group out.

Status SqliteKeychain::update(const ItemName& name, ByteView data, Protection protection) {
  // The row is changed in place and keeps its rowid, so an update alters neither which item is the
  // oldest nor the order of the account lists. Access control, data and checksum must change
  // together, as the checksum covers the other two.
  const Database::Sql sql =
      name.group.empty() ? Database::Sql(
                               "UPDATE keychain SET access_control = ?4, data = ?5, checksum = ?6"
                               " WHERE rowid = (SELECT rowid FROM keychain"
                               " WHERE service = ?2 AND account = ?3 ORDER BY rowid LIMIT 1)")
                         : Database::Sql(
                               "UPDATE keychain SET access_control = ?4, data = ?5, checksum = ?6"
                               " WHERE access_group = ?1 AND service = ?2 AND account = ?3");
  return database_->change(
      sql, {name.group, name.service, name.account, std::to_underlying(protection.access), data,
            GuardedSecret::checksum(protection.access, data)});
}

Result<SecretBytes, Status> SqliteKeychain::read(const ItemName& name,
                                                 const PresenceContext* context) {
  const Database::Sql sql = name.group.empty()
                                ? Database::Sql(
                                      "SELECT access_control, data, checksum FROM keychain"
                                      " WHERE service = ?2 AND account = ?3 ORDER BY rowid LIMIT 1")
                                : Database::Sql(
                                      "SELECT access_control, data, checksum FROM keychain"
                                      " WHERE access_group = ?1 AND service = ?2 AND account = ?3");
  auto item = GuardedSecret::load(*database_, sql, {name.group, name.service, name.account});
  if (!item) return item.error();
  // Tested only after the load, as the access control is in the row itself. A missing item
  // therefore gives the load's error, whatever the context.
  if (!opensTo(item->access, context)) return Status::kInteractionNotAllowed;
  // Moved, since returning the member by name would copy the secret.
  return std::move(item->data);
}

Status SqliteKeychain::remove(const ItemName& name) {
  // Without a group, one call deletes one item. If rows 3 and 7 hold the same service and account
  // in different groups, row 3 goes, and the next read without a group finds row 7.
  const Database::Sql sql =
      name.group.empty() ? Database::Sql(
                               "DELETE FROM keychain WHERE rowid = (SELECT rowid FROM keychain"
                               " WHERE service = ?2 AND account = ?3 ORDER BY rowid LIMIT 1)")
                         : Database::Sql(
                               "DELETE FROM keychain"
                               " WHERE access_group = ?1 AND service = ?2 AND account = ?3");
  return database_->change(sql, {name.group, name.service, name.account});
}

Result<std::vector<std::string>, Status> SqliteKeychain::accounts(const std::string& group) {
  std::vector<std::string> found;
  // Items without a group are listed along with those of the given one. There is a row for each
  // item, so an account with items in two services appears twice.
  const Status status = database_->forEach(
      "SELECT account FROM keychain WHERE access_group IN ('', ?) ORDER BY rowid", {group},
      [&](const Database::Row& row) { found.push_back(row.text(0)); });
  if (status != Status::kSuccess) return status;
  return found;
}

// Counts the commits of the other connections to the file, to any of its tables.
Result<std::uint64_t, Status> SqliteKeychain::changeStamp() { return database_->changeStamp(); }

Result<std::vector<std::string>, Status> SqliteKeychain::newestAccounts(
    const std::string& group, const std::string& service) {
  // Unlike accounts, this matches the group exactly, so items stored without a group are left out
  // unless the group is empty.
  std::vector<std::string> found;
  const Status status = database_->forEach(
      "SELECT account FROM keychain WHERE access_group = ? AND service = ? ORDER BY rowid DESC",
      {group, service}, [&](const Database::Row& row) { found.push_back(row.text(0)); });
  if (status != Status::kSuccess) return status;
  return found;
}

}  // namespace qmt::platform
