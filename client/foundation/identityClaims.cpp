#include "client/foundation/identityClaims.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>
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

// One that holds no UUID names no identity: it is its own user's damage, and stands against nobody
// else's enrolment.
std::expected<bool, platform::Status> mappedToAnother(const std::string& identityId,
                                                      const std::string& userId) {
  const auto mappings = QMT_TRY(platform::UserDefaults().list(kIdentityMappingPrefix));
  return std::ranges::any_of(mappings, [&](const auto& mapping) {
    if (mapping.first.substr(kIdentityMappingPrefix.size()) == userId) return false;
    const auto* const mapped = std::get_if<std::string>(&mapping.second);
    return mapped && ascii_lower(*mapped) == identityId;
  });
}

// One that is no record might name it.
std::expected<bool, platform::Status> recordedForAnother(const std::string& identityId,
                                                         const std::string& userId) {
  const std::string prefix = EnrollmentMapper::defaultsKey("");
  const auto records = QMT_TRY(EnrollmentMapper::enrollmentDefaults().list(prefix));
  return std::ranges::any_of(records, [&](const auto& entry) {
    const auto* const text = std::get_if<std::string>(&entry.second);
    if (!text || entry.first.substr(prefix.size()) == userId) return false;
    const auto record = EnrollmentMapper::recordIn(entry.second);
    if (!record) return ascii_lower(*text).contains(identityId);
    return names(record->identityId, identityId);
  });
}

// A store that holds a share, and the UUID that its own record gives, as the record gives it.
struct StoreShare {
  Uuid store;
  std::string identityId;
};

// Every such store in one listing of the standard defaults.
std::vector<StoreShare> storeShares(const platform::DefaultsEntries& defaults) {
  std::vector<StoreShare> shares;
  for (const auto& [key, value] : defaults) {
    const auto* const text = std::get_if<std::string>(&value);
    const auto store = Uuid::parse_hyphenated(key.substr(0, key.find('.')));
    if (!text || !store || key != EncryptedStorage::identityIdKey(*store) || !isUuidText(*text)) {
      continue;
    }
    const auto share = defaults.find(EncryptedStorage::hasKeysetKey(*store));
    if (share != defaults.end() && share->second == platform::DefaultsValue(true)) {
      shares.push_back({*store, *text});
    }
  }
  return shares;
}

// The stores that hold a share, as one listing of the defaults gives them.
std::expected<std::vector<StoreShare>, platform::Status> heldShares() {
  return storeShares(QMT_TRY(platform::UserDefaults().list("")));
}

// Whether one of them holds a share under the id, whatever the letter case of its record.
bool holds(const std::vector<StoreShare>& shares, const std::string& identityId) {
  return std::ranges::any_of(
      shares, [&](const StoreShare& share) { return ascii_lower(share.identityId) == identityId; });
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

// Whether a user other than `userId` is mapped to the id or has it in their enrolment record.
std::expected<bool, platform::Status> claimedByAnother(const std::string& identityId,
                                                       const std::string& userId) {
  const std::string id = ascii_lower(identityId);
  return QMT_TRY(mappedToAnother(id, userId)) || QMT_TRY(recordedForAnother(id, userId));
}

using User = DeviceUsers::User;
using Store = DeviceUsers::Store;
using Choice = LeavingUsersStore;

// The UUID that a text holds, in lower case.
std::optional<std::string> uuidIn(const std::string& text) {
  if (!check_utf8(text) || !isUuidText(text)) return std::nullopt;
  return ascii_lower(text);
}

User& userNamed(std::map<std::string, User>& users, std::string id) {
  User& user = users[id];
  user.id = std::move(id);
  return user;
}

// The user's entries among the standard defaults: their mapping, markers and stored credential id.
void takeUserEntry(std::map<std::string, User>& users, const std::string& key,
                   const platform::DefaultsValue& value) {
  const auto* const text = std::get_if<std::string>(&value);
  const auto userOf = [&](std::string_view prefix, std::string_view suffix = {}) -> User& {
    return userNamed(users, key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()));
  };
  constexpr std::string_view kMpc = "_mpc";
  if (key.starts_with(kIdentityMappingPrefix)) {
    User& user = userOf(kIdentityMappingPrefix);
    user.mapped = text ? uuidIn(*text) : std::nullopt;
    user.mappingDamaged = !user.mapped;
  } else if (key.starts_with(kCredentialMarkerPrefix) && key.ends_with(kMpc)) {
    User& user = userOf(kCredentialMarkerPrefix, kMpc);
    user.mayHoldShare = user.mayHoldShare || CredentialManager::markerIn(value);
    // The marker's id goes before the stored one, which un-enrolment leaves behind.
    if (text && !text->empty()) user.credentialId = RelyingParty::normalizeCredentialId(*text);
  } else if (key.starts_with(kMpcCredentialPrefix)) {
    User& user = userOf(kMpcCredentialPrefix);
    if (!user.credentialId && text && !text->empty()) {
      user.credentialId = RelyingParty::normalizeCredentialId(*text);
    }
  }
}

void takeRecord(User& user, const platform::DefaultsValue& value) {
  const auto* const text = std::get_if<std::string>(&value);
  const auto record = EnrollmentMapper::recordIn(value);
  if (!record) {
    user.garbled = text ? ascii_lower(*text) : std::string();
    user.mayHoldShare = true;
    return;
  }
  if (record->identityId) user.recorded = uuidIn(*record->identityId);
  user.mayHoldShare = user.mayHoldShare || hasMpc(record->state);
  if (!user.credentialId && hasText(record->mpcCredentialId)) {
    user.credentialId = RelyingParty::normalizeCredentialId(*record->mpcCredentialId);
  }
}

// The stores that hold a share and whose name the device derives from their own record's id: the
// record is plain text beside the store, and only the name ties the two. The name is made of the
// consumer id's text, which the record may give in another letter case.
std::vector<Store> storesIn(const platform::DefaultsEntries& defaults, const QMTSettings& settings,
                            const Uuid& installation) {
  std::vector<Store> stores;
  for (const StoreShare& share : storeShares(defaults)) {
    for (const std::string& identityId :
         {share.identityId, ascii_lower(share.identityId), ascii_upper(share.identityId)}) {
      QMTSettings owner = settings;
      owner.consumerId = identityId;
      if (storageIdentifier(owner, installation) == share.store) {
        stores.push_back({share.store, identityId});
        break;
      }
    }
  }
  return stores;
}

std::string lowerId(const Store& store) { return ascii_lower(store.identityId); }

bool namesAStore(const DeviceUsers& device, const User& user) {
  return std::ranges::any_of(device.stores,
                             [&](const Store& store) { return user.claims(lowerId(store)); });
}

// Each user's mapping and record name one id at most, each store is named by one user, and each
// user who may hold a share names a store.
bool recordsAgree(const DeviceUsers& device) {
  const bool usersAgree = std::ranges::all_of(device.users, [&](const User& user) {
    if (user.mappingDamaged || user.garbled) return false;
    if (user.mapped && user.recorded && user.mapped != user.recorded) return false;
    return !user.mayHoldShare || namesAStore(device, user);
  });
  return usersAgree && std::ranges::all_of(device.stores, [&](const Store& store) {
           return std::ranges::count_if(device.users, [&](const User& user) {
                    return user.claims(lowerId(store));
                  }) == 1;
         });
}

Choice untold(std::string reason) {
  return {.kind = Choice::Kind::kUntold, .reason = std::move(reason)};
}
Choice chosen(const Store& store) { return {.kind = Choice::Kind::kStore, .store = store}; }
// What the user's own records name, where that is neither another user's nor a share's.
Choice none(const DeviceUsers& device, const User* leaving) {
  const auto& own = leaving && leaving->mapped ? leaving->mapped
                    : leaving                  ? leaving->recorded
                                               : std::nullopt;
  const bool free =
      own &&
      std::ranges::none_of(
          device.users, [&](const User& user) { return &user != leaving && user.claims(*own); }) &&
      std::ranges::none_of(device.stores,
                           [&](const Store& store) { return lowerId(store) == *own; });
  return {.kind = Choice::Kind::kNone,
          .ownId = free ? own : std::nullopt,
          .shareUnfound = leaving && leaving->mayHoldShare};
}

// The id of the credential sealed in the store; nothing when it does not open.
Task<std::optional<std::string>> sealedCredential(Uuid store, bool requiresBiometrics) {
  const auto sealed =
      co_await EncryptedStorage::retrieveWebAuthnCredentials(store, requiresBiometrics);
  if (!sealed || !*sealed) co_return std::nullopt;
  for (const char* member : {"rawId", "id"}) {
    if (const auto id = json::text_member(**sealed, member); hasText(id)) {
      co_return RelyingParty::normalizeCredentialId(*id);
    }
  }
  co_return std::nullopt;
}

}  // namespace

bool DeviceUsers::User::claims(const std::string& identityId) const {
  return mapped == identityId || recorded == identityId ||
         (garbled && garbled->contains(identityId));
}

std::expected<DeviceUsers, std::string> readDeviceUsers(const QMTSettings& settings) {
  const auto installation = installationId(settings);
  if (!installation) return std::unexpected("the installation id is unavailable");
  platform::Result<platform::DefaultsEntries, platform::Status> defaults =
      platform::Status::kSuccess;
  auto records = defaults;
  const std::string recordPrefix = EnrollmentMapper::defaultsKey("");
  platform::keychain()->reading([&] {
    defaults = platform::UserDefaults().list("");
    records = EnrollmentMapper::enrollmentDefaults().list(recordPrefix);
  });
  if (!defaults || !records) {
    return std::unexpected(formatShown("the device's records cannot be read now: OSStatus={}",
                                       defaults ? records.error() : defaults.error()));
  }
  std::map<std::string, User> users;
  for (const auto& [key, value] : *defaults) takeUserEntry(users, key, value);
  for (const auto& [key, value] : *records) {
    takeRecord(userNamed(users, key.substr(recordPrefix.size())), value);
  }
  DeviceUsers device{.stores = storesIn(*defaults, settings, *installation)};
  for (auto& [id, user] : users) {
    user.mayHoldShare = user.mayHoldShare || user.mappingDamaged;
    device.users.push_back(std::move(user));
  }
  return device;
}

LeavingUsersStore storeOfLeavingUser(const DeviceUsers& device, const std::string& userId,
                                     const SealedCredentials& sealed) {
  const auto own = std::ranges::find(device.users, userId, &User::id);
  const User* const leaving = own == device.users.end() ? nullptr : &*own;
  const auto named = [&](const Store* store) {
    return leaving && leaving->claims(lowerId(*store));
  };
  if (recordsAgree(device)) {
    const auto store =
        std::ranges::find_if(device.stores, [&](auto& each) { return named(&each); });
    return store == device.stores.end() ? none(device, leaving) : chosen(*store);
  }
  // Only a user who may hold a share has one to look for, and another user's stores are theirs.
  if (!leaving || !(leaving->mayHoldShare || namesAStore(device, *leaving))) {
    return none(device, leaving);
  }
  Choice opening{.kind = Choice::Kind::kOpen};
  for (const Store& store : device.stores) {
    if (!sealed.contains(store.name)) opening.toOpen.push_back(store.name);
  }
  if (!opening.toOpen.empty()) return opening;

  // Who holds each store that seals a credential: the one user whose credential it is. Where
  // several users give that credential, the records of all but one are damaged, and the one whose
  // mapping or record names the store holds it; else nobody can be told to.
  using Holdings = std::map<const Store*, const User*>;
  Holdings holderOf;
  std::set<const Store*> unclear;
  for (const Store& store : device.stores) {
    const auto& credential = sealed.at(store.name);
    std::vector<const User*> holders;
    for (const User& user : device.users) {
      if (credential && user.credentialId == credential) holders.push_back(&user);
    }
    if (holders.size() > 1) {
      const bool leavingAmong = std::ranges::find(holders, leaving) != holders.end();
      std::erase_if(holders, [&](const User* user) { return !user->claims(lowerId(store)); });
      if (holders.size() != 1) {
        if (leavingAmong) {
          return untold("a store seals a credential that several users' records give as theirs");
        }
        unclear.insert(&store);
      }
    }
    if (holders.size() == 1) holderOf[&store] = holders.front();
  }
  const auto heldElsewhere = [](const Holdings& holdings, const User& user, const Store* store) {
    return std::ranges::any_of(
        holdings, [&](const auto& held) { return held.first != store && held.second == &user; });
  };
  // The credential id is one record of the holder's, and their mapping and enrolment record are
  // others. Where someone else's records name the store, one of the two is damaged: the seal
  // outweighs them only where the holder's records name no id and each of those others is found
  // in a store that nobody else's records name. Else which store is whose cannot be told.
  const auto contested = [&](const Store* store, const User* holder) {
    return !holder->claims(lowerId(*store)) &&
           std::ranges::any_of(device.users,
                               [&](const User& user) { return user.claims(lowerId(*store)); });
  };
  Holdings uncontested;
  for (const auto& held : holderOf) {
    if (!contested(held.first, held.second)) uncontested.insert(held);
  }
  for (const auto& [store, holder] : std::exchange(holderOf, uncontested)) {
    if (uncontested.contains(store)) continue;
    const bool outweighed =
        !holder->mapped && !holder->recorded &&
        std::ranges::all_of(device.users, [&](const User& user) {
          return !user.claims(lowerId(*store)) || heldElsewhere(uncontested, user, store);
        });
    if (outweighed) {
      holderOf[store] = holder;
    } else if (holder == leaving) {
      return untold("a store that seals the user's credential is named by another user's records");
    } else {
      unclear.insert(store);
    }
  }
  const auto foundElsewhere = [&](const User& user, const Store* store) {
    return heldElsewhere(holderOf, user, store);
  };
  // Whether another user's records name the store, who is not found in a store that seals theirs.
  const auto namedByAnother = [&](const Store* store) {
    return std::ranges::any_of(device.users, [&](const User& user) {
      return &user != leaving && user.claims(lowerId(*store)) && !foundElsewhere(user, store);
    });
  };
  // A credential id that another user's records give too is damaged in one of them: the user's
  // store may then seal a credential that is nobody's known one.
  const bool ownSealKnown =
      leaving->credentialId && std::ranges::none_of(device.users, [&](const User& user) {
        return &user != leaving && user.credentialId == leaving->credentialId;
      });

  std::vector<const Store*> sealsTheirs;
  std::vector<const Store*> unproven;
  for (const Store& store : device.stores) {
    const auto& credential = sealed.at(store.name);
    const auto holder = holderOf.find(&store);
    if (holder != holderOf.end() && holder->second == leaving) {
      // The credential id is the user's own record, which may be damaged; another user's records
      // outweigh it until that user is found elsewhere.
      if (namedByAnother(&store)) {
        return untold(
            "a store that seals the user's credential is named by another user's records");
      }
      sealsTheirs.push_back(&store);
    } else if (holder == holderOf.end() && !unclear.contains(&store) &&
               (!credential || !ownSealKnown || (named(&store) && !namedByAnother(&store)))) {
      // A store that seals a credential that is nobody's known one is not the user's, whose own
      // it would seal; unless the user's credential id is in doubt, or the user's records name the
      // store and nobody else's do, for then the credential id is what is damaged.
      unproven.push_back(&store);
    }
  }
  // Two copies of one credential cannot be told apart, and either may be someone's.
  if (sealsTheirs.size() > 1) return untold("two stores seal the user's credential");
  if (sealsTheirs.size() == 1) return chosen(*sealsTheirs.front());
  if (unproven.empty()) {
    // A store that the user's records name and that seals no one else's would be left to refuse
    // the user's identity id at the next enrolment.
    if (std::ranges::any_of(device.stores, [&](const Store& store) {
          return named(&store) && !holderOf.contains(&store);
        })) {
      return untold("a store that the user's records name may be theirs or another user's");
    }
    return none(device, leaving);
  }
  std::set<const User*> found;
  for (const auto& held : holderOf) found.insert(held.second);
  const bool othersFound = std::ranges::all_of(device.users, [&](const User& user) {
    return &user == leaving || !(user.mayHoldShare || namesAStore(device, user)) ||
           found.contains(&user);
  });
  if (!othersFound) {
    return untold("another user of this device may have lost their identity id too");
  }
  if (unproven.size() == 1) return chosen(*unproven.front());
  // Each of them is named by nobody else; the user's own records pick one.
  if (std::ranges::count_if(unproven, named) == 1) {
    return chosen(**std::ranges::find_if(unproven, named));
  }
  return untold("several stores that nobody else's records name may be the user's");
}

Task<SealedCredentials> openStores(std::vector<Uuid> stores, bool requiresBiometrics) {
  SealedCredentials sealed;
  for (const Uuid& store : stores) {
    sealed[store] = co_await sealedCredential(store, requiresBiometrics);
  }
  co_return sealed;
}

// Records that cannot be read now may name the id, or a share that it would strand: the enrolment
// tries again later.
IdentityConflict unreadable(const std::string& id, std::string_view what, platform::Status status) {
  return {Kind::kUnreadable,
          formatShown("The relying party named identity id {}, and this device cannot read {} now: "
                      "OSStatus={}",
                      id, what, status)};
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
  if (!read && read.error() != platform::Status::kDamaged) {
    return unreadable(id, "the user's stored identity id", read.error());
  }
  if (!read) {
    return IdentityConflict{Kind::kNotTheLocalOne,
                            fmt::format("The relying party named identity id {} for a user whose "
                                        "stored identity id this device finds damaged",
                                        id)};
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
        Kind::kUnreadable,
        fmt::format("The relying party named identity id {} for a user whose credentials this "
                    "device cannot read now: {}",
                    id, markers.error().message())};
  }
  const EnrollmentState state = *markers;
  const bool holdsShare = hasMpc(state);
  // One look at the stores answers both questions below.
  const auto shares = heldShares();
  if (!shares) return unreadable(id, "the stores of its users", shares.error());
  // A share whose identity id the device lost is found by the store that holds it.
  const bool found = !local && holdsShare && holds(*shares, id);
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
  const auto claimed = claimedByAnother(id, userId);
  if (!claimed) return unreadable(id, "its other users' records", claimed.error());
  if (*claimed || (!ownStore && holds(*shares, id))) {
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
        Kind::kUnreadable,
        fmt::format("The relying party named identity id {}, whose holders this device cannot "
                    "read now: {}",
                    quotedText(identityId), written.error().message())};
  }
  party.setIdentityID(identityId, userId);
  return std::nullopt;
}

}  // namespace qmt
