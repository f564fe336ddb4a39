// Whether an identity id that the relying party names may become a user's.
//
// The identity id becomes the consumer id under which the user's share lives, and a device holds
// one share per identity. So an id that is no UUID, one that another user of this device claims
// (by a mapping, an enrolment record or a store that holds a share under it), and, for a user who
// holds a credential here, any id other than the one that the device has for them would strand a
// share or hand it to someone else. None of them is ever taken on. What the device has for a user
// is the mapping when it holds a UUID, and else the enrolment record's UUID; a user who has
// neither, yet holds a share, may take on only the id of a store that holds one, and nobody claims.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <qmt/QMTSettings.h>
#include <qmt/RelyingParty.h>

#include "client/foundation/Task.h"

namespace qmt {

struct IdentityConflict {
  enum class Kind {
    kMalformed,      // no UUID text
    kAnotherUsers,   // another user of this device claims it, or that cannot be ruled out
    kNotTheLocalOne  // the user's credential lives under another identity id, or an unknown one
  };

  Kind kind;
  std::string reason;  // an error's detail; quotes the id safely
};

// Whether a user other than `userId` is mapped to the id or has it in their enrolment record; also
// when that cannot be read.
bool claimedByAnother(const std::string& identityId, const std::string& userId);

// Why lostIdentityOf could not settle the store: `untold` when the records were read and more than
// one store may be the user's, which no later try changes; else they cannot be read now.
struct StoreSearchFailure {
  bool untold;
  std::string reason;  // an error's detail
};

// The identity id under which the user's share lives when neither their mapping nor their
// enrolment record names one. Its store holds a share, is named after the identity id that its own
// records give, and no other user's mapping or record names it. Where one store alone is such, and
// no other user could have lost a share alike, the device's records decide. Otherwise the store
// whose sealed credential is the one that the user's marker, or else their stored credential id,
// names is the user's, and one that seals another's is not; of the stores that do not open, the
// one that is left is the user's once every other user who may have lost a share is found in a
// store that seals their credential. Those loads may prompt when the settings require biometrics,
// which this rare path accepts. Nothing when no store may be the user's; the failure when several
// may, or the device's records cannot be read.
Task<std::expected<std::optional<std::string>, StoreSearchFailure>> lostIdentityOf(
    std::string userId, QMTSettings settings);

// What stands against the user taking on `identityId`; nothing when it is theirs already or may
// become theirs. Reads only the user's own entries unless the id is new to them.
std::optional<IdentityConflict> identityConflict(const std::string& userId,
                                                 const std::string& identityId);

// Makes `identityId` the user's current and stored identity id, unless there is a conflict, which
// it gives back having changed nothing. The check and the mapping are one step of the device's
// storage; while that cannot be read, the id is another user's as far as this call can tell.
std::optional<IdentityConflict> adoptIdentityId(RelyingParty& party, const std::string& userId,
                                                const std::string& identityId);

}  // namespace qmt
