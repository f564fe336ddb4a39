#include "client/foundation/identityClaims.h"

#include <algorithm>

#include <qmt/platform/UserDefaults.h>

#include "base/text.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/Logger.h"
#include "client/foundation/persistence.h"
#include "client/foundation/texts.h"

namespace qmt {
namespace {

using Kind = IdentityConflict::Kind;

// Mappings that cannot be read might hold it.
bool mappedToAnother(const std::string& identityId, const std::string& userId) {
  const auto mappings = platform::UserDefaults().list(kIdentityMappingPrefix);
  if (!mappings) return true;
  return std::ranges::any_of(*mappings, [&](const auto& mapping) {
    const auto* const mapped = std::get_if<std::string>(&mapping.second);
    return mapped && ascii_lower(*mapped) == identityId &&
           mapping.first.substr(kIdentityMappingPrefix.size()) != userId;
  });
}

}  // namespace

std::optional<IdentityConflict> identityConflict(const std::string& userId,
                                                 const std::string& identityId) {
  if (!isUuidText(identityId)) {
    return IdentityConflict{
        Kind::kMalformed,
        fmt::format("The relying party named an identity id that is no UUID: '{}'",
                    quotedText(identityId))};
  }
  const std::string id = ascii_lower(identityId);
  const auto stored = RelyingParty::lookupIdentityMapping(userId);
  if (stored && ascii_lower(*stored) == id) return std::nullopt;
  // Only the two-party share lives under the identity id; a passkey lives under its relying party.
  // A stored id that is no UUID names no store, and gives way to a sound one.
  const bool namesTheShare = !hasText(stored) || isUuidText(*stored);
  if (namesTheShare && hasMpc(CredentialManager::getCredentialState(userId))) {
    return IdentityConflict{
        Kind::kNotTheLocalOne,
        fmt::format("The relying party named identity id {} for a user whose credential on this "
                    "device lives under {}",
                    id, hasText(stored) ? quotedText(*stored) : "none")};
  }
  if (mappedToAnother(id, userId)) {
    return IdentityConflict{
        Kind::kAnotherUsers,
        fmt::format("The relying party named identity id {}, which another user of this device "
                    "holds",
                    id)};
  }
  return std::nullopt;
}

std::optional<IdentityConflict> adoptIdentityId(RelyingParty& party, const std::string& userId,
                                                const std::string& identityId) {
  auto conflict = identityConflict(userId, identityId);
  if (conflict) return conflict;
  party.setIdentityID(identityId, userId);
  RelyingParty::storeIdentityMapping(userId, identityId);
  return std::nullopt;
}

}  // namespace qmt
