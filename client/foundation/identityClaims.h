// Whether an identity id that the relying party names may become a user's.
//
// The identity id becomes the consumer id under which the user's share lives, and a device holds
// one share per identity. So an id that is no UUID, one that another user of this device claims
// (by a mapping, an enrolment record or a store that holds a share under it), and, for a user who
// holds a credential here, any id other than the one that the device has for them would strand a
// share or hand it to someone else. None of them is ever taken on. What the device has for a user
// is the mapping when it holds a UUID, and else the enrolment record's UUID; a user who has
// neither, yet holds a share, may take on only the id of a store that holds one, and nobody claims.
//
// The same records, every user's read together, tell which store is a leaving user's.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <qmt/QMTError.h>
#include <qmt/QMTSettings.h>
#include <qmt/RelyingParty.h>

#include "base/uuid.h"
#include "client/foundation/Task.h"

namespace qmt {

struct IdentityConflict {
  enum class Kind {
    kMalformed,       // no UUID text
    kAnotherUsers,    // another user of this device claims it
    kNotTheLocalOne,  // the user's credential lives under another identity id, or an unknown one
    kUnreadable       // the records that would tell cannot be read now
  };

  Kind kind;
  std::string reason;  // an error's detail; quotes the id safely

  // The code of a refusal for it: 104 while the records cannot be read, and else 0.
  QMTErrorCode code() const {
    return kind == Kind::kUnreadable ? QMTErrorCode::kStorageAccessFailed : QMTErrorCode::kGeneral;
  }
};

// What the device holds of its users and their stores at one moment: the records on which the
// question of which store is whose rests. Ids are in lower case.
struct DeviceUsers {
  struct User {
    std::string id;
    std::optional<std::string> mapped;        // the UUID that the identity mapping holds
    bool mappingDamaged = false;              // it holds no text, or a text that is no UUID
    std::optional<std::string> recorded;      // the UUID that the enrolment record names
    std::optional<std::string> garbled;       // a record that is no record, which may name any id
    bool mayHoldShare = false;                // a two-party marker, or records that may stand in
    std::optional<std::string> credentialId;  // of the two-party credential, normalised

    // Whether the user's mapping or record names the id, or may.
    bool claims(const std::string& identityId) const;
  };
  // A store that holds a share and is named after the identity id that its own record gives, in
  // the record's letter case, in lower or in upper case. An enrolment is refused an id that the
  // record of any store with a share gives, whatever its name: such a store may be someone's.
  struct Store {
    Uuid name;
    std::string identityId;  // the text that the name is made of

    bool operator==(const Store&) const = default;
  };

  std::vector<User> users;
  std::vector<Store> stores;
};

// Reads them in one look at the device's storage. The reason when they cannot be read now.
std::expected<DeviceUsers, std::string> readDeviceUsers(const QMTSettings& settings);

// The id of the credential that each opened store seals; nothing for one that did not open.
using SealedCredentials = std::map<Uuid, std::optional<std::string>>;

// Which store is the user's, who leaves the device.
struct LeavingUsersStore {
  enum class Kind {
    kStore,   // this one
    kNone,    // none is theirs
    kOpen,    // the stores' sealed credentials must tell: open these, and ask again
    kUntold,  // several may be, or one that another user may have lost
  };

  Kind kind;
  std::optional<DeviceUsers::Store> store;  // for kStore
  // For kNone: the identity id that the user's own records name, where it is no other user's and
  // no store with a share has it; what the device keeps under it without a share is the user's.
  std::optional<std::string> ownId;
  bool shareUnfound = false;  // for kNone: the user's records say that they may hold a share
  std::vector<Uuid> toOpen;   // for kOpen
  std::string reason;         // for kUntold, an error's detail

  bool operator==(const LeavingUsersStore&) const = default;
};

// A store is the user's where it seals their credential, which only this device could have
// sealed; or where no other user's mapping or record names it and no other user may have lost a
// share too. So while the records of every user name one store each and each store is named once,
// they decide alone; otherwise every store is opened first. The credential id that a seal is held
// against is one of its holder's records, which may be damaged too: a store that someone else's
// records name is its holder's by its seal only where the holder's mapping and record name no id
// and that other user is found in a store that seals theirs and that nobody else's records name.
// Else nobody holds it, and the answer is kUntold where it seals the user's credential. A
// credential that several users give is the one of those whose records name its store. Where one
// store that does not open, or that seals nobody's known credential while the user's is in doubt
// or the user's records alone name it, is left and every other user is found, it is the user's;
// where several are, the one that the user's own records name. Never kNone while a store that the
// user's records name is held by nobody else.
LeavingUsersStore storeOfLeavingUser(const DeviceUsers& device, const std::string& userId,
                                     const SealedCredentials& sealed);

// The credential sealed in each store, as storeOfLeavingUser takes it. May prompt when the
// settings require biometrics, which this rare path accepts.
Task<SealedCredentials> openStores(std::vector<Uuid> stores, bool requiresBiometrics);

// What stands against the user taking on `identityId`; nothing when it is theirs already or may
// become theirs. Reads only the user's own entries unless the id is new to them.
std::optional<IdentityConflict> identityConflict(const std::string& userId,
                                                 const std::string& identityId);

// Makes `identityId` the user's current and stored identity id, unless there is a conflict, which
// it gives back having changed nothing. The check and the mapping are one step of the device's
// storage; while that cannot be read, the conflict is kUnreadable, with the storage's reason.
std::optional<IdentityConflict> adoptIdentityId(RelyingParty& party, const std::string& userId,
                                                const std::string& identityId);

}  // namespace qmt
