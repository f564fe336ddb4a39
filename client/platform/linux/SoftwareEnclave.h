#pragma once

#include <qmt/platform/Enclave.h>

#include "client/platform/linux/Database.h"

namespace qmt::platform {

// Keeps its keys in the device database: whoever can read that file has them.
class SoftwareEnclave final : public Enclave {
 public:
  explicit SoftwareEnclave(std::shared_ptr<Database> database) : database_(std::move(database)) {}

  Result<std::shared_ptr<PrivateKey>, Status> createKey(
      const std::string& tag, AccessControl access,
      std::shared_ptr<PresenceContext> context) override;
  Result<std::shared_ptr<PrivateKey>, Status> findKey(
      const std::string& tag, std::shared_ptr<PresenceContext> context) override;
  Status removeKey(const std::string& tag) override;
  Result<std::vector<std::string>, Status> tags() override;

 private:
  std::shared_ptr<Database> database_;
};

}  // namespace qmt::platform
