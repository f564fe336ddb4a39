#include "client/ceremonies/IdentitySwitch.h"

#include <algorithm>
#include <tuple>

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
    logCorruptMapping(userId);
    setConsumerId("");
    return trace.fail(QMTErrorCode::kGeneral, "{}", invalid.what());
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

std::shared_ptr<FIDO2Client> IdentitySwitch::clientForUser(const std::string& userId) {
  // A failed switch has logged why and left the empty consumer id, which is what the client goes
  // on with.
  std::ignore = switchTo(userId, Trace());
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
