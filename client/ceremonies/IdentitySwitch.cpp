#include "client/ceremonies/IdentitySwitch.h"

#include <algorithm>

#include "base/fallible.h"
#include "base/text.h"
#include "client/foundation/persistence.h"
#include "client/foundation/texts.h"

namespace qmt {
namespace {

void logCorruptMapping(const std::string& userId) {
  logger.error("⚠️ CRITICAL: Attempted to use non-UUID as consumerId: {} (userId: {})",
               quotedText(RelyingParty::lookupIdentityMapping(userId).value_or("")), userId);
  logger.error(
      "⚠️ This indicates identity_id mapping corruption. Using empty consumerId until server "
      "provides valid UUID.");
}

// A mapping that is there but holds no text, or cannot be read, names a store that the device
// cannot find, and under any other consumer id the user would seem to have no credential. After a
// lookup that found none, a text found now means that the lookup's read failed.
Result<> requireReadableMapping(const std::string& userId, bool lookupFoundNone,
                                const Trace& trace) {
  const auto mapping = QMT_TRY(requireIdentityMapping(userId, trace));
  if (!(lookupFoundNone && hasText(mapping))) return {};
  return identityMappingFailure(userId, platform::Status::kStorageFailure, trace);
}

}  // namespace

Result<IdentitySwitch::Change> IdentitySwitch::switchTo(const std::string& userId,
                                                        const Trace& trace) {
  const Change change = QMT_TRY(switchQuietlyTo(userId, trace));
  if (change.switched()) {
    logger.debug("Updating consumer_id to identity_id: {} (was: {})", change.identityId,
                 change.previousConsumerId);
  } else if (!change.identityId) {
    logger.debug("No identity_id found for user {} - using original consumer_id: {}", userId,
                 client_->config()->consumerId());
  }
  return change;
}

Result<IdentitySwitch::Change> IdentitySwitch::switchQuietlyTo(const std::string& userId,
                                                               const Trace& trace) {
  Change change{.previousConsumerId = client_->config()->consumerId()};
  try {
    change.identityId = relyingParty_->getConsumerIdForMPC(userId);
  } catch (const InvalidIdentityIdException& invalid) {
    setConsumerId("");
    QMT_TRY(requireReadableMapping(userId, false, trace));
    logCorruptMapping(userId);
    return trace.fail(QMTErrorCode::kGeneral, "{}", invalid.what());
  }
  // The lookup reads a mapping that fails as none; only then is the mapping read again, so that a
  // sign-in under the stored id costs nothing more.
  if (!change.identityId) {
    if (auto readable = requireReadableMapping(userId, true, trace); !readable) {
      setConsumerId("");
      return std::unexpected(std::move(readable).error());
    }
  }

  if (change.switched()) {
    setConsumerId(*change.identityId);
  } else if (!change.identityId && hasText(change.previousConsumerId) &&
             mayBelongToAnother(ascii_lower(*change.previousConsumerId), userId)) {
    setConsumerId("");
  }
  noteHolder(userId);
  return change;
}

Result<std::shared_ptr<FIDO2Client>> IdentitySwitch::clientForUser(const std::string& userId) {
  // A mapping that holds no UUID has logged why and left the empty consumer id, which is what the
  // client goes on with.
  constexpr auto kDamage = static_cast<std::int64_t>(QMTErrorCode::kStorageAccessFailed);
  if (const auto change = switchTo(userId, Trace()); !change && change.error().code() == kDamage) {
    return std::unexpected(change.error());
  }
  return client_;
}

void IdentitySwitch::setConsumerId(const std::string& consumerId) {
  const auto config = client_->config();
  config->setConsumerId(consumerId);
  client_->configure(config);
}

void IdentitySwitch::noteHolder(const std::string& userId) {
  const auto identityId = relyingParty_->identityIDForUser(userId);
  if (!identityId) return;
  const std::scoped_lock lock(mutex_);
  lastHolder_ = {*identityId, userId};
}

// Only users without an identity id come here, so the walk never slows an authentication.
bool IdentitySwitch::mayBelongToAnother(const std::string& consumerId, const std::string& userId) {
  if (const std::scoped_lock lock(mutex_); lastHolder_.identityId == consumerId) {
    return lastHolder_.userId != userId;
  }
  const auto mappings = platform::UserDefaults().list(kIdentityMappingPrefix);
  const platform::DefaultsValue wanted = consumerId;
  return !mappings || std::ranges::any_of(*mappings, [&](const auto& mapping) {
    return mapping.second == wanted &&
           mapping.first.substr(kIdentityMappingPrefix.size()) != userId;
  });
}

}  // namespace qmt
