#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <qmt/platform/Enclave.h>

#include "base/p256.h"
#include "client/platform/linux/Database.h"
#include "client/platform/linux/Ecies.h"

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
  // What the handles of one stored key share.
  struct Key {
    p256::PrivateKey pair;
    std::shared_ptr<ecies::MessageKeys> messageKeys = std::make_shared<ecies::MessageKeys>();
  };

  // A key as it was imported, beside the stored bytes that it came from.
  struct Imported {
    std::string tag;
    SecretBytes stored;
    Key key;
  };

  // The key that the stored bytes hold. To import a key takes longer than to read it, so the last
  // few are kept, but one is used again only while its row holds the very bytes that it came from:
  // a key that any process has removed or replaced is never used, nor are its message keys.
  Fallible<Key> imported(const std::string& tag, ByteView stored);
  void remember(const std::string& tag, ByteView stored, const Key& key);
  void forget(const std::string& tag);
  static std::shared_ptr<PrivateKey> makeHandle(Key key, AccessControl access,
                                                std::shared_ptr<PresenceContext> context);

  std::shared_ptr<Database> database_;
  std::mutex mutex_;
  std::vector<Imported> imported_;  // the most recently used first
};

}  // namespace qmt::platform
