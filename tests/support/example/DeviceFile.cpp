/*
 * Wraps one SQLite connection for direct statements; failures go through fail, which throws with
 * the statement and the connection's own message.
 */
#include "tests/support/example/DeviceFile.h"

#include <stdexcept>

namespace qmt::test {

DeviceFile::DeviceFile(const std::filesystem::path& file, std::chrono::milliseconds patience) {
  sqlite3* opened = nullptr;
  const int status = sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite hands out a connection even when it fails to open the file.
  database_.reset(opened);
  // The message is read from database_, so the connection must be stored before this check.
  if (status != SQLITE_OK) fail("open " + file.native());
  sqlite3_busy_timeout(opened, static_cast<int>(patience.count()));
}

int DeviceFile::run(const std::string& sql) {
  if (sqlite3_exec(database_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(sql);
  }
  // SQLite counts rows for INSERT, UPDATE and DELETE only; another kind of statement leaves the
  // earlier count standing.
  return sqlite3_changes(database_.get());
}

std::vector<std::string> DeviceFile::column(const std::string& sql,
                                            std::initializer_list<std::string> parameters) {
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(database_.get(), sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
    fail(sql);
  }
  // Finalizes the statement on each way out, including a throw from fail.
  const Handle<sqlite3_stmt, sqlite3_finalize> statement(prepared);
  int index = 0;
  for (const std::string& parameter : parameters) {
    // SQLite numbers parameters from 1, hence the increment first. SQLITE_TRANSIENT makes it take
    // its own copy of the text.
    sqlite3_bind_text(prepared, ++index, parameter.c_str(), -1, SQLITE_TRANSIENT);
  }
  std::vector<std::string> values;
  int step = 0;
  while ((step = sqlite3_step(prepared)) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(prepared, 0);
    values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  // The loop also ends on an error, such as a lock that outlasts the patience; rows read until
  // then are discarded.
  if (step != SQLITE_DONE) fail(sql);
  return values;
}

std::string DeviceFile::value(const std::string& sql,
                              std::initializer_list<std::string> parameters) {
  const auto values = column(sql, parameters);
  if (values.size() != 1) throw std::runtime_error("not one row: " + sql);
  return values.front();
}

void DeviceFile::fail(const std::string& sql) const {
  throw std::runtime_error(sql + ": " + sqlite3_errmsg(database_.get()));
}

}  // namespace qmt::test
