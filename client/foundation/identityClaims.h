// Whether an identity id that the relying party names may become a user's.
//
// The identity id becomes the consumer id under which the user's share lives, and a device holds
// one share per identity. So an id that is no UUID, one that another user of this device is mapped
// to, and, for a user who holds a two-party credential here, any id other than the stored one would
// strand a share or hand it to someone else. None of them is ever taken on. A stored id that is no
// UUID names no share, and a sound one may replace it.
#pragma once

#include <optional>
#include <string>

#include <qmt/RelyingParty.h>

namespace qmt {

struct IdentityConflict {
  enum class Kind {
    kMalformed,      // no UUID text
    kAnotherUsers,   // another user of this device is mapped to it, or that cannot be ruled out
    kNotTheLocalOne  // the user's two-party share lives under another identity id, or under none
  };

  Kind kind;
  std::string reason;  // an error's detail; quotes the id safely
};

// What stands against the user taking on `identityId`; nothing when it is theirs already or may
// become theirs. Reads only the user's own entries unless the id is new to them.
std::optional<IdentityConflict> identityConflict(const std::string& userId,
                                                 const std::string& identityId);

// Makes `identityId` the user's current and stored identity id, unless there is a conflict, which
// it gives back having changed nothing.
std::optional<IdentityConflict> adoptIdentityId(RelyingParty& party, const std::string& userId,
                                                const std::string& identityId);

}  // namespace qmt
