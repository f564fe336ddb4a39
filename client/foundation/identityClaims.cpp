#include "client/foundation/identityClaims.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include <qmt/platform/Platform.h>
#include <qmt/platform/UserDefaults.h>

#include "base/json.h"
#include "base/text.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/EncryptedStorage.h"
#include "client/foundation/EnrollmentMapper.h"
#include "client/foundation/Logger.h"
#include "client/foundation/Trace.h"
#include "client/foundation/identifiers.h"
#include "client/foundation/persistence.h"
#include "client/foundation/texts.h"

namespace qmt {
namespace {

using Kind = IdentityConflict::Kind;

bool names(const std::optional<std::string>& stored, const std::string& identityId) {
  return stored && ascii_lower(*stored) == identityId;
}

// Mappings that cannot be read might hold it, and so might one that holds no text.
bool mappedToAnother(const std::string& identityId, const std::string& userId) {
  const auto mappings = platform::UserDefaults().list(kIdentityMappingPrefix);
  if (!mappings) return true;
  return std::ranges::any_of(*mappings, [&](const auto& mapping) {
    if (mapping.first.substr(kIdentityMappingPrefix.size()) == userId) return false;
    const auto* const mapped = std::get_if<std::string>(&mapping.second);
    return !mapped || !check_utf8(*mapped) || ascii_lower(*mapped) == identityId;
  });
}

// Records that cannot be read might name it, and so might one that is no record.
bool recordedForAnother(const std::string& identityId, const std::string& userId) {
  const std::string prefix = EnrollmentMapper::defaultsKey("");
  const auto records = EnrollmentMapper::enrollmentDefaults().list(prefix);
  if (!records) return true;
  return std::ranges::any_of(*records, [&](const auto& entry) {
    const auto* const text = std::get_if<std::string>(&entry.second);
    if (!text || entry.first.substr(prefix.size()) == userId) return false;
    const auto dictionary = json::parse(*text);
    const auto record = dictionary ? UserEnrollmentInfo::fromDictionary(*dictionary) : std::nullopt;
    if (!record) return ascii_lower(*text).contains(identityId);
    return names(record->identityId, identityId);
  });
}

// A store of this device, and the identity id that its own record gives, in lower case.
struct StoreRecord {
  Uuid store;
  std::string identityId;
};

// Every store's identity id, as the stores' own defaults give them, whether or not the store still
// holds a share; nothing when the defaults cannot be read.
std::optional<std::vector<StoreRecord>> storeRecords() {
  const auto defaults = platform::UserDefaults().list("");
  if (!defaults) return std::nullopt;
  std::vector<StoreRecord> records;
  for (const auto& [key, value] : *defaults) {
    const auto* const text = std::get_if<std::string>(&value);
    const auto store = Uuid::parse_hyphenated(key.substr(0, key.find('.')));
    if (text && store && key == EncryptedStorage::identityIdKey(*store)) {
      records.push_back({*store, ascii_lower(*text)});
    }
  }
  return records;
}

// Whether a store on this device holds a share under the id, as the stores' own defaults say. When
// they cannot be read, one might.
bool storeHolds(const std::string& identityId) {
  const auto records = storeRecords();
  if (!records) return true;
  return std::ranges::any_of(*records, [&](const StoreRecord& record) {
    return record.identityId == identityId && EncryptedStorage::hasCryptographicKey(record.store);
  });
}

// Where the device has the user's credentials: under the mapping when it holds a UUID, else under
// the UUID of the user's enrolment record, if that has one.
std::optional<std::string> localIdentity(const std::optional<std::string>& stored,
                                         const std::string& userId) {
  if (stored && isUuidText(*stored)) return ascii_lower(*stored);
  const auto recorded = EnrollmentMapper::getIdentityId(userId);
  if (recorded && isUuidText(*recorded)) return ascii_lower(*recorded);
  return std::nullopt;
}

// The other users who may hold a share that nothing of theirs names: those with a two-party marker,
// one that cannot be read among them, or a mapping that holds no text, and no UUID in their
// mapping or record. The reason when the markers cannot be listed.
std::expected<std::set<std::string>, std::string> othersWhoMayHaveLostAShare(
    const platform::DefaultsEntries& mappings, const std::string& userId) {
  const auto markers = platform::UserDefaults().list(kCredentialMarkerPrefix);
  if (!markers) return std::unexpected("the credential markers cannot be read now");
  std::set<std::string> users;
  for (const auto& [key, value] : mappings) {
    const auto* const mapped = std::get_if<std::string>(&value);
    if (!mapped || !check_utf8(*mapped)) users.insert(key.substr(kIdentityMappingPrefix.size()));
  }
  constexpr std::string_view kMpc = "_mpc";
  for (const auto& [key, value] : *markers) {
    if (!key.ends_with(kMpc)) continue;
    std::string user = key.substr(kCredentialMarkerPrefix.size());
    user.resize(user.size() - kMpc.size());
    if (CredentialManager::readMarker(user, CredentialType::kMpc).value_or(true)) {
      users.insert(user);
    }
  }
  users.erase(userId);
  std::erase_if(users, [](const std::string& user) {
    const auto mapping = readIdentityMapping(user);
    return localIdentity(mapping.value_or(std::nullopt), user).has_value();
  });
  return users;
}

// The stores of this device that hold a share, are named after the identity id that their own
// records give, and are named by no other user's mapping or record.
std::expected<std::vector<StoreRecord>, std::string> unclaimedStores(
    const std::string& userId, const QMTSettings& settings,
    const platform::DefaultsEntries& mappings) {
  const auto records = storeRecords();
  if (!records) return std::unexpected("the device's records cannot be read now");
  const auto installation = installationId(settings);
  if (!installation) return std::unexpected("the installation id is unavailable");
  std::vector<StoreRecord> found;
  for (const StoreRecord& record : *records) {
    if (!isUuidText(record.identityId) || !EncryptedStorage::hasCryptographicKey(record.store)) {
      continue;
    }
    // The record is plain text beside the store; only the store's own name, which the device
    // derives from the id, ties the two.
    QMTSettings owner = settings;
    owner.consumerId = record.identityId;
    if (storageIdentifier(owner, installation) != record.store) continue;
    const bool named = std::ranges::any_of(mappings, [&](const auto& mapping) {
      const auto* const mapped = std::get_if<std::string>(&mapping.second);
      return mapping.first.substr(kIdentityMappingPrefix.size()) != userId && mapped &&
             ascii_lower(*mapped) == record.identityId;
    });
    if (!named && !recordedForAnother(record.identityId, userId)) found.push_back(record);
  }
  return found;
}

// The id of the user's two-party credential, as their marker or else their stored id gives it.
std::optional<std::string> credentialIdOf(const std::string& userId) {
  auto id = CredentialManager::getCredentialId(userId, CredentialType::kMpc);
  if (!hasText(id)) id = readMpcCredentialId(userId).value_or(std::nullopt);
  return hasText(id) ? id : std::nullopt;
}

bool isCredential(const Json& credential, const std::string& credentialId) {
  return std::ranges::any_of(std::array{"rawId", "id"}, [&](const char* member) {
    const auto id = json::text_member(credential, member);
    return id && RelyingParty::normalizeCredentialId(*id) == credentialId;
  });
}

// The credential sealed in the store; nothing when it does not open.
Task<std::optional<Json>> sealedCredential(Uuid store, bool requiresBiometrics) {
  auto sealed = co_await EncryptedStorage::retrieveWebAuthnCredentials(store, requiresBiometrics);
  if (!sealed) co_return std::nullopt;
  co_return *std::move(sealed);
}

StoreSearchFailure untold(std::string reason) { return {true, std::move(reason)}; }

}  // namespace

Task<std::expected<std::optional<std::string>, StoreSearchFailure>> lostIdentityOf(
    std::string userId, QMTSettings settings) {
  const auto unreadable = [](std::string reason) {
    return std::unexpected(StoreSearchFailure{false, std::move(reason)});
  };
  const auto mappings = platform::UserDefaults().list(kIdentityMappingPrefix);
  if (!mappings) co_return unreadable("the device's records cannot be read now");
  const auto candidates = unclaimedStores(userId, settings, *mappings);
  if (!candidates) co_return unreadable(candidates.error());
  auto others = othersWhoMayHaveLostAShare(*mappings, userId);
  if (!others) co_return unreadable(others.error());
  if (candidates->size() == 1 && others->empty()) co_return candidates->front().identityId;

  // Only this device could have sealed a credential, so a store that seals one is its holder's, and
  // one that seals another than the user's is not theirs. A store that does not open proves
  // nothing: it is the user's only when it alone is left and every other user who may have lost a
  // share has been found in a store of their own.
  const auto own = credentialIdOf(userId);
  std::optional<std::string> found;
  std::vector<std::string> unproven;
  for (const auto& [store, identityId] : *candidates) {
    const auto sealed = co_await sealedCredential(store, settings.requiresBiometrics);
    if (sealed && own && isCredential(*sealed, *own)) {
      // Two copies of one credential cannot be told apart, and either may be someone's.
      if (found) co_return std::unexpected(untold("two stores seal the user's credential"));
      found = identityId;
      continue;
    }
    const auto holder = std::ranges::find_if(*others, [&](const std::string& other) {
      const auto theirs = credentialIdOf(other);
      return sealed && theirs && isCredential(*sealed, *theirs);
    });
    if (holder != others->end()) {
      others->erase(holder);
    } else if (!sealed || !own) {
      unproven.push_back(identityId);
    }
  }
  if (found) co_return found;
  if (unproven.empty()) co_return std::nullopt;
  if (unproven.size() == 1 && others->empty()) co_return unproven.front();
  co_return std::unexpected(
      untold(others->empty() ? "several stores that nobody else's records name may be the user's"
                             : "another user of this device may have lost their identity id too"));
}

bool claimedByAnother(const std::string& identityId, const std::string& userId) {
  const std::string id = ascii_lower(identityId);
  return mappedToAnother(id, userId) || recordedForAnother(id, userId);
}

std::optional<IdentityConflict> identityConflict(const std::string& userId,
                                                 const std::string& identityId) {
  if (!isUuidText(identityId)) {
    return IdentityConflict{
        Kind::kMalformed,
        fmt::format("The relying party named an identity id that is no UUID: '{}'",
                    quotedText(identityId))};
  }
  const std::string id = ascii_lower(identityId);
  // A mapping that is damaged or unreadable may name the store of a share, which the id would
  // strand; and it is no mapping to store over.
  const auto read = readIdentityMapping(userId);
  if (!read) {
    return IdentityConflict{
        Kind::kNotTheLocalOne,
        fmt::format(
            "The relying party named identity id {} for a user whose stored identity id "
            "this device {}",
            id, read.error() == platform::Status::kDamaged ? "finds damaged" : "cannot read now")};
  }
  const auto& stored = *read;
  if (names(stored, id)) return std::nullopt;
  // A two-party share lives under the identity id, and a passkey is the identity's at the relying
  // party: a user who holds either keeps the identity id that the device has for them.
  const auto local = localIdentity(stored, userId);
  // Markers that cannot be read may stand for a share here, which the id would strand.
  const auto markers = CredentialManager::readCredentialState(userId, Trace(std::string{}));
  if (!markers) {
    return IdentityConflict{
        Kind::kNotTheLocalOne,
        fmt::format("The relying party named identity id {} for a user whose credentials this "
                    "device cannot read now",
                    id)};
  }
  const EnrollmentState state = *markers;
  const bool holdsShare = hasMpc(state);
  // A share whose identity id the device lost is found by the store that holds it.
  const bool found = !local && holdsShare && storeHolds(id);
  if ((local && *local != id && state != EnrollmentState::kNone) ||
      (!local && holdsShare && !found)) {
    return IdentityConflict{
        Kind::kNotTheLocalOne,
        fmt::format("The relying party named identity id {} for a user whose credential on this "
                    "device lives under {}",
                    id,
                    local             ? *local
                    : hasText(stored) ? quotedText(*stored)
                                      : "none")};
  }
  // The user's own store may hold a share under it. Any other is someone's whose mapping is gone.
  const bool ownStore = local == id || found;
  if (claimedByAnother(id, userId) || (!ownStore && storeHolds(id))) {
    return IdentityConflict{
        Kind::kAnotherUsers,
        fmt::format("The relying party named identity id {}, which another user of this device "
                    "holds",
                    id)};
  }
  return std::nullopt;
}

// The check and the mapping are one transaction of the device's storage, whose lock every writer
// takes, so that no other user's adoption, in this process or another, comes between them.
std::optional<IdentityConflict> adoptIdentityId(RelyingParty& party, const std::string& userId,
                                                const std::string& identityId) {
  std::optional<IdentityConflict> conflict;
  const auto written = writeTogether(
      [&]() -> Result<> {
        conflict = identityConflict(userId, identityId);
        if (!conflict) RelyingParty::storeIdentityMapping(userId, identityId);
        return {};
      },
      Trace());
  if (conflict) return conflict;
  if (!written) {
    return IdentityConflict{
        Kind::kAnotherUsers,
        fmt::format("The relying party named identity id {}, whose holders this device cannot "
                    "read now: {}",
                    quotedText(identityId), written.error().message())};
  }
  party.setIdentityID(identityId, userId);
  return std::nullopt;
}

}  // namespace qmt
