/*
 * Keeps flags and texts in the defaults table of a database it shares, under a suite and a key.
 * Writing an equal value or removing an absent key succeeds, while reading an absent key gives
 * kItemNotFound.
 */
#pragma once

#include <qmt/platform/UserDefaults.h>

#include "client/platform/linux/Database.h"

namespace qmt::platform {

class SqliteDefaults final : public DefaultsStore {
 public:
  explicit SqliteDefaults(std::shared_ptr<Database> database) : database_(std::move(database)) {}

  Result<DefaultsValue, Status> read(std::string_view suite, std::string_view key) override;
  Status write(std::string_view suite, std::string_view key, const DefaultsValue& value) override;
  Status remove(std::string_view suite, std::string_view key) override;
  Result<DefaultsEntries, Status> list(std::string_view suite, std::string_view prefix) override;

 private:
  std::shared_ptr<Database> database_;
};

}  // namespace qmt::platform
