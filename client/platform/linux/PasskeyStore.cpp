#include "client/platform/linux/PasskeyStore.h"

#include "base/bytes.h"
#include "base/json.h"

namespace qmt::platform {
namespace {

constexpr const char* kGroup = "qmt.platform.passkeys";

// An item holds the private key in X9.63 form, and after it a JSON object about the user.
constexpr std::size_t kKeySize = 97;

ItemName itemName(const std::string& rpId, ByteView credentialId) {
  return {.service = rpId, .account = to_hex(credentialId), .group = kGroup};
}

}  // namespace

Status PasskeyStore::add(const std::string& rpId, const Passkey& passkey) {
  const Json user{{"handle", to_hex(passkey.userHandle)}, {"name", passkey.userName}};
  return keychain_.add(itemName(rpId, passkey.credentialId),
                       concat<SecretBytes>(passkey.key.x963(), json::dump(user)), {});
}

Result<Passkey, Status> PasskeyStore::find(const std::string& rpId,
                                           const std::vector<Bytes>& allowed) {
  for (const Bytes& credentialId : allowed) {
    auto passkey = load(rpId, credentialId);
    if (passkey || passkey.error() != Status::kItemNotFound) return passkey;
  }
  if (!allowed.empty()) return Status::kItemNotFound;

  const auto account = keychain_.newestAccount(kGroup, rpId);
  if (!account) return account.error();
  const auto credentialId = from_hex(*account);
  if (!credentialId) return Status::kDamaged;
  return load(rpId, *credentialId);
}

Result<std::uint32_t, Status> PasskeyStore::nextSignCount(ByteView credentialId) {
  return database_->one(
      "INSERT INTO passkey_counters (credential_id, count) VALUES (?, 1)"
      " ON CONFLICT (credential_id) DO UPDATE SET count = count + 1 RETURNING count",
      {credentialId},
      [](const Database::Row& row) { return static_cast<std::uint32_t>(row.integer(0)); });
}

Result<Passkey, Status> PasskeyStore::load(const std::string& rpId, ByteView credentialId) {
  const auto item = keychain_.read(itemName(rpId, credentialId), nullptr);
  if (!item) return item.error();
  const ByteView data = *item;
  if (data.size() < kKeySize) return Status::kDamaged;

  const auto key = p256::PrivateKey::from_x963(data.first(kKeySize));
  const auto user = json::parse(text_of(data.subspan(kKeySize)));
  if (!key || !user) return Status::kDamaged;
  const auto handle = from_hex(json::text_member(*user, "handle").value_or(""));
  if (!handle) return Status::kDamaged;
  return Passkey{to_bytes(credentialId), *key, *handle,
                 json::text_member(*user, "name").value_or("")};
}

}  // namespace qmt::platform
