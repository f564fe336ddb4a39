#pragma once

#include <qmt/platform/Keychain.h>

#include "client/platform/linux/Database.h"

namespace qmt::platform {

// Linux has no locked state and no entitlements: accessibility is ignored, and any group will do.
class SqliteKeychain final : public Keychain {
 public:
  explicit SqliteKeychain(std::shared_ptr<Database> database) : database_(std::move(database)) {}

  Status add(const ItemName& name, ByteView data, Protection protection) override;
  Status update(const ItemName& name, ByteView data, Protection protection) override;
  Result<SecretBytes, Status> read(const ItemName& name, const PresenceContext* context) override;
  Status remove(const ItemName& name) override;
  Result<std::vector<std::string>, Status> accounts(const std::string& group) override;
  Result<std::uint64_t, Status> changeStamp() override;
  // The defaults and the enclave's keys too, since they share the file.
  Status together(const std::function<void()>& writes) override {
    return database_->together(writes);
  }
  void reading(const std::function<void()>& reads) override { database_->reading(reads); }

  // The accounts of the service's items, the one added last first.
  Result<std::vector<std::string>, Status> newestAccounts(const std::string& group,
                                                          const std::string& service);

 private:
  std::shared_ptr<Database> database_;
};

}  // namespace qmt::platform
