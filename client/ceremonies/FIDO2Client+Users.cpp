#include <algorithm>

#include <fmt/ranges.h>

#include <qmt/FIDO2Client.h>
#include <qmt/platform/Platform.h>

#include "client/foundation/EncryptedStorage.h"
#include "client/foundation/Trace.h"

namespace qmt {
namespace {

// The consumer whose key share lies under that keychain account, if it is a store's.
std::optional<std::string> consumerOfAccount(const std::string& account) {
  const auto identifier = Uuid::parse_hyphenated(account);
  if (!identifier) {
    logger.debug("Account {} is not a valid UUID or contains a dot, skipping", account);
    return std::nullopt;
  }
  if (!EncryptedStorage::hasCryptographicKey(*identifier)) {
    logger.debug("No cryptographic key for UUID {}, skipping", account);
    return std::nullopt;
  }
  auto consumerId = EncryptedStorage::lastIdentityId(*identifier);
  if (hasText(consumerId)) return consumerId;
  logger.debug("No consumerId mapping found for storageId {}", account);
  return std::nullopt;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::ranges::find(list, text) != list.end();
}

std::vector<std::string> consumersOfAccounts(std::vector<std::string> accounts) {
  std::erase(accounts, "");
  std::vector<std::string> consumers;
  for (const std::string& account : accounts) {
    const auto consumerId = consumerOfAccount(account);
    if (!consumerId || contains(consumers, *consumerId)) continue;
    logger.debug("Found registered user: {} (storageId: {})", consumerId, account);
    consumers.push_back(*consumerId);
  }
  logger.debug("All storageIds found in Keychain: {}", accounts);
  return consumers;
}

void refuse(const StatusCompletion& completion, QMTErrorCode code, std::string_view detail) {
  const QMTError error = Trace().makeError(code, "{}", detail);
  if (completion) completion(false, std::nullopt, error);
}

constexpr std::string_view kNotEnrolled = "User is not enrolled on this device";

}  // namespace

std::vector<std::string> FIDO2Client::listRegisteredUsers() const {
  std::vector<std::string> consumers;
  auto accounts = platform::keychain()->accounts(config()->keychainGroup().value_or(""));
  if (accounts && !accounts->empty()) {
    consumers = consumersOfAccounts(*std::move(accounts));
  } else {
    logger.error("Keychain query failed or returned no items for registered users.");
    // The answer has no room for the failure, so the log tells an empty device from one that
    // cannot be read.
    if (!accounts) {
      logger.error("The registered users could not be read: OSStatus={}", accounts.error());
    }
  }

  logger.debug("Total registered users found: {}", consumers.size());
  if (const auto last = platform::UserDefaults().text("lastPersistedStorageId")) {
    logger.debug("Last persisted storageId: {}", last);
  }
  return consumers;
}

void FIDO2Client::unbindWithCompletion(StatusCompletion completion) {
  if (!contains(listRegisteredUsers(), config()->consumerId().value_or(""))) {
    return refuse(completion, QMTErrorCode::kNotEnrolled, kNotEnrolled);
  }
  QMTClient::unbindWithCompletion(std::move(completion));
}

void FIDO2Client::unbindForUser(std::string userId, StatusCompletion completion) {
  const auto shared = config();
  try {
    shared->setConsumerId(userId);
  } catch (const InvalidConsumerIdException& refusal) {
    return refuse(completion, QMTErrorCode::kStorageAccessFailed, refusal.what());
  }
  configure(shared);
  if (!contains(listRegisteredUsers(), userId)) {
    return refuse(completion, QMTErrorCode::kNotEnrolled, kNotEnrolled);
  }
  QMTClient::unbindForUser(std::move(userId), std::move(completion));
}

}  // namespace qmt
