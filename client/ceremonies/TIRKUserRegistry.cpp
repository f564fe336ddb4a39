#include <fmt/ranges.h>

#include <qmt/TIRKUserRegistry.h>

#include "client/foundation/Logger.h"
#include "client/foundation/Task.h"

namespace qmt {
namespace {

std::optional<std::string> userOfConsumer(const RelyingParty* relyingParty,
                                          const std::string& consumerId) {
  logger.debug("[TIRKRegistry] Processing consumer_id: {}", consumerId);
  try {
    auto userId = relyingParty ? RelyingParty::getUserIdForConsumerId(consumerId) : std::nullopt;
    if (userId) {
      logger.debug("[TIRKRegistry] ✓ Mapped consumer_id {} to userId {}", consumerId, userId);
    } else {
      logger.debug("[TIRKRegistry] ✗ No userId mapping found for consumer_id {}", consumerId);
    }
    return userId;
  } catch (...) {
    logger.error("[TIRKRegistry] ✗ Error mapping consumer_id {}: {}", consumerId,
                 currentExceptionText());
    return std::nullopt;
  }
}

}  // namespace

TIRKUserRegistry::TIRKUserRegistry(ConsumerIdProvider consumerIdProvider,
                                   std::shared_ptr<RelyingParty> relyingParty)
    : consumerIdProvider_(std::move(consumerIdProvider)), relyingParty_(std::move(relyingParty)) {}

std::vector<std::string> TIRKUserRegistry::listRegisteredUsers() const {
  logger.debug("[TIRKRegistry] ====== Starting listRegisteredUsers() ======");
  std::vector<std::string> userIds;
  try {
    const auto consumerIds = consumerIdProvider()();
    logger.debug("[TIRKRegistry] Found {} consumer IDs from FIDO2 layer: {}", consumerIds.size(),
                 consumerIds);
    if (consumerIds.empty()) {
      logger.debug("[TIRKRegistry] No consumer IDs found - returning empty list");
      return userIds;
    }

    logger.debug("[TIRKRegistry] Mapping {} consumer IDs to user IDs...", consumerIds.size());
    const auto party = relyingParty();
    for (const std::string& consumerId : consumerIds) {
      if (auto userId = userOfConsumer(party.get(), consumerId)) {
        userIds.push_back(*std::move(userId));
      }
    }
    logger.debug("[TIRKRegistry] ====== Final Result: {} userIds: {} ======", userIds.size(),
                 userIds);
  } catch (...) {
    logger.error("[TIRKRegistry] ✗ Error in listRegisteredUsers: {}", currentExceptionText());
  }
  return userIds;
}

ConsumerIdProvider TIRKUserRegistry::consumerIdProvider() const {
  const std::lock_guard lock(mutex_);
  return consumerIdProvider_;
}

void TIRKUserRegistry::setConsumerIdProvider(ConsumerIdProvider consumerIdProvider) {
  const std::lock_guard lock(mutex_);
  consumerIdProvider_.swap(consumerIdProvider);
}

std::shared_ptr<RelyingParty> TIRKUserRegistry::relyingParty() const {
  const std::lock_guard lock(mutex_);
  return relyingParty_;
}

void TIRKUserRegistry::setRelyingParty(std::shared_ptr<RelyingParty> relyingParty) {
  const std::lock_guard lock(mutex_);
  relyingParty_.swap(relyingParty);
}

}  // namespace qmt
