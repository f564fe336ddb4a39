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

// A platform offers only the passkeys that it can use, so a damaged one stands aside for any that
// comes after it: another user's, or one that the user held before enrolling again. A storage that
// fails as a whole ends the search, since the later ones could not be read either.
Result<Passkey, Status> PasskeyStore::find(const std::string& rpId,
                                           const std::vector<Bytes>& allowed) {
  std::vector<std::optional<Bytes>> candidates(allowed.begin(), allowed.end());
  if (allowed.empty()) {
    const auto accounts = keychain_.newestAccounts(kGroup, rpId);
    if (!accounts) return accounts.error();
    for (const std::string& account : *accounts) candidates.push_back(from_hex(account));
  }
  Status failure = Status::kItemNotFound;
  for (const std::optional<Bytes>& credentialId : candidates) {
    auto passkey = credentialId ? load(rpId, *credentialId) : Status::kDamaged;
    if (passkey) return passkey;
    if (passkey.error() == Status::kDamaged) {
      failure = Status::kDamaged;
    } else if (passkey.error() != Status::kItemNotFound) {
      return passkey;
    }
  }
  return failure;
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
