#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "base/handle.h"

namespace qmt::test {

// A device's database, opened beside the library as another program would open it: a person
// with the file who damages it, or a process that holds its locks. Every failure throws.
class DeviceFile {
 public:
  // The file must exist. A statement that finds the file locked waits for as long as `patience`.
  explicit DeviceFile(const std::filesystem::path& file,
                      std::chrono::milliseconds patience = std::chrono::seconds(10));

  // Runs the statements, and gives the number of rows that the last one changed.
  int run(const std::string& sql);

  // The first column of every row of one statement, as text; "" stands for NULL.
  std::vector<std::string> column(const std::string& sql,
                                  std::initializer_list<std::string> parameters = {});
  // The same, for a statement that gives exactly one row.
  std::string value(const std::string& sql, std::initializer_list<std::string> parameters = {});

 private:
  [[noreturn]] void fail(const std::string& sql) const;

  Handle<sqlite3, sqlite3_close> database_;
};

}  // namespace qmt::test
