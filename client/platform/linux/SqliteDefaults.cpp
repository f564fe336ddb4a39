#include "client/platform/linux/SqliteDefaults.h"

namespace qmt::platform {
namespace {

// A flag is stored as an integer, a text as a text.
Database::Parameter toParameter(const DefaultsValue& value) {
  if (const bool* flag = std::get_if<bool>(&value)) return std::int64_t{*flag};
  return std::get<std::string>(value);
}

DefaultsValue valueIn(const Database::Row& row) {
  if (row.isInteger(0)) return row.integer(0) != 0;
  return row.text(0);
}

Status evenIfUnchanged(Status status) {
  return status == Status::kItemNotFound ? Status::kSuccess : status;
}

}  // namespace

Result<DefaultsValue, Status> SqliteDefaults::read(std::string_view suite, std::string_view key) {
  return database_->one("SELECT value FROM defaults WHERE suite = ? AND key = ?", {suite, key},
                        valueIn);
}

Status SqliteDefaults::write(std::string_view suite, std::string_view key,
                             const DefaultsValue& value) {
  // Every authentication writes the same values again. A read tells that under a shared lock, which
  // waits for no other reader and holds up another process's writer only for its own moment; the
  // condition keeps a value that became equal meanwhile off the disk. IS keeps the kinds apart: 1
  // is not '1'.
  const Database::Parameter stored = toParameter(value);
  const auto same = database_->one("SELECT value IS ?3 FROM defaults WHERE suite = ?1 AND key = ?2",
                                   {suite, key, stored},
                                   [](const Database::Row& row) { return row.integer(0) != 0; });
  if (same && *same) return Status::kSuccess;
  if (!same && same.error() != Status::kItemNotFound) return same.error();
  return evenIfUnchanged(
      database_->change("INSERT INTO defaults (suite, key, value) VALUES (?1, ?2, ?3)"
                        " ON CONFLICT (suite, key) DO UPDATE SET value = ?3 WHERE value IS NOT ?3",
                        {suite, key, stored}));
}

Status SqliteDefaults::remove(std::string_view suite, std::string_view key) {
  return evenIfUnchanged(
      database_->change("DELETE FROM defaults WHERE suite = ? AND key = ?", {suite, key}));
}

Result<DefaultsEntries, Status> SqliteDefaults::list(std::string_view suite,
                                                     std::string_view prefix) {
  DefaultsEntries entries;
  const Status status = database_->forEach(
      "SELECT value, key FROM defaults WHERE suite = ?1 AND key >= ?2 AND instr(key, ?2) = 1",
      {suite, prefix},
      [&](const Database::Row& row) { entries.emplace(row.text(1), valueIn(row)); });
  if (status != Status::kSuccess) return status;
  return entries;
}

}  // namespace qmt::platform
