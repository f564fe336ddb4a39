#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/p256.h"
#include "client/platform/linux/SqliteKeychain.h"

namespace qmt::platform {

struct Passkey {
  Bytes credentialId;
  p256::PrivateKey key;
  Bytes userHandle;
  std::string userName;
};

// Passkeys as keychain items, in a group of their own that the client layer's listing never shows.
class PasskeyStore {
 public:
  explicit PasskeyStore(std::shared_ptr<Database> database)
      : keychain_(database), database_(std::move(database)) {}

  // The user's earlier passkeys stay: the relying party may never learn of this one.
  Status add(const std::string& rpId, const Passkey& passkey);

  // The first of the allowed ones that the device holds intact; with none named, the newest such.
  // kDamaged when none is, and one of them is damaged.
  Result<Passkey, Status> find(const std::string& rpId, const std::vector<Bytes>& allowed);

  // A number greater than every earlier one for this credential, in any process.
  Result<std::uint32_t, Status> nextSignCount(ByteView credentialId);

 private:
  Result<Passkey, Status> load(const std::string& rpId, ByteView credentialId);

  SqliteKeychain keychain_;
  std::shared_ptr<Database> database_;
};

}  // namespace qmt::platform
