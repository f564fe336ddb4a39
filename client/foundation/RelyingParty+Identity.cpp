/*
 * Ties a user to an identity id and to credential ids, in the party's fields for the current
 * session and in the user defaults for later ones. Each stored value has a key made of a prefix
 * and the user id. The store methods write, the lookup methods answer with a text or nothing, the
 * read functions also report why a value could not be read, and the require functions turn that
 * status into an error for the host. Ids are brought to one form, lower case for identities and
 * unpadded URL-safe Base64 for credentials, so that texts can be compared directly.
 */
#include <algorithm>

#include <qmt/RelyingParty.h>

#include "base/text.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/Logger.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/logValues.h"
#include "client/foundation/persistence.h"
#include "client/foundation/texts.h"

namespace qmt {
namespace {

using Text = RelyingParty::Text;

// Writing, reading and removing must all build the key here, or a value would be stored under one
// name and sought under another.
std::string keyOf(std::string_view prefix, const std::string& userId) {
  return std::string(prefix) + userId;
}

// Nothing for an absent key; the status when the defaults cannot be read.
std::expected<std::optional<platform::DefaultsValue>, platform::Status> readStored(
    std::string_view prefix, const std::string& userId) {
  auto value = platform::UserDefaults().read(keyOf(prefix, userId));
  if (value) return *std::move(value);
  if (value.error() == platform::Status::kItemNotFound) return std::nullopt;
  return std::unexpected(value.error());
}

// Nothing when no text is stored; the status when the defaults cannot be read.
std::expected<Text, platform::Status> readCredentialId(std::string_view prefix,
                                                       const std::string& userId) {
  const auto value = QMT_TRY(readStored(prefix, userId));
  // A value that is not a string counts as nothing stored, unlike in readPasskeyCredentialId,
  // which reports it as damage.
  const auto* const id = value ? std::get_if<std::string>(&*value) : nullptr;
  if (!id) return std::nullopt;
  return RelyingParty::normalizeCredentialId(*id);
}

// Of the symbols of Base64 in either alphabet, as every id that the platform gives is; the empty
// text stays as it was stored.
bool holdsCredentialId(std::string_view id) {
  constexpr std::string_view kSymbols =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_=";
  return std::ranges::all_of(id, [&](char symbol) { return kSymbols.contains(symbol); });
}

// Damage of an id is for good, and it names no credential that the user could go on with, so its
// way out is to begin again. The bytes themselves go nowhere: they may be no text.
std::unexpected<QMTError> storedIdFailure(std::string_view id, platform::Status status,
                                          const Trace& trace) {
  // With "credential id" the message begins "The stored credential id is damaged" and goes on to
  // tell the host to enroll again. Other statuses may pass, so they are reported with their code
  // and no such advice.
  if (status == platform::Status::kDamaged) {
    return SecureEnclave::lostForGood(fmt::format("The stored {} is damaged", id));
  }
  return trace.fail(QMTErrorCode::kStorageAccessFailed, "The {} could not be read: OSStatus={}", id,
                    status);
}

// Throws instead of returning an error, so a text that is no UUID, such as a user id, cannot leave
// getConsumerIdForMPC as a consumer id.
void requireUuid(const std::string& identityId) {
  if (!isUuidText(identityId)) throw InvalidIdentityIdException(identityId);
}

}  // namespace

InvalidIdentityIdException::InvalidIdentityIdException(const std::string& rejected)
    : std::runtime_error(fmt::format("CRITICAL: Invalid identity_id format (not a UUID): '{}' - "
                                     "userId should never be used as consumerId!",
                                     quotedText(rejected))) {}

// Changes the identity and forgets the cached user under one lock. Until setCachedUserId is called
// again, getConsumerIdForMPC passes over the cached id and reads the stored mapping.
void RelyingParty::setIdentityID(const Text& identityId, const Text& userId) {
  const std::lock_guard lock(mutex_);
  fields_.identity = {identityId ? ascii_lower(*identityId) : identityId, userId};
  fields_.cachedUserId.reset();
}

// The id is kept as given; only ids read back from the defaults are normalized.
void RelyingParty::setCredentialID(const Text& credentialId, const Text& userId) {
  set(&Fields::credential, OwnedId{credentialId, userId});
}

Text RelyingParty::identityIDForUser(const std::string& userId) const {
  return get(&Fields::identity).forUser(userId);
}

Text RelyingParty::credentialIDForUser(const std::string& userId) const {
  return get(&Fields::credential).forUser(userId);
}

// Answers from the fields when both the identity's owner and the cached user are this user, and
// otherwise from the stored mapping, which then fills the fields. A user without a mapping gets
// nothing, which is normal before enrollment. An id that is no UUID throws on either path.
Text RelyingParty::getConsumerIdForMPC(const std::string& userId) {
  const Text cachedUser = cachedUserId();
  const OwnedId identity = get(&Fields::identity);
  logger.debug("getConsumerIdForMPC called for userId: {}", userId);
  logger.debug("Current cached identityID: {}", identity.id ? quotedText(*identity.id) : "(null)");
  logger.debug("Current cachedUserId: {}", cachedUser);
  if (Text cached = identity.forUser(userId); hasText(cached) && cachedUser == userId) {
    requireUuid(*cached);
    logger.debug("Using cached identity ID: {}", cached);
    return cached;
  }

  Text stored = lookupIdentityMapping(userId);
  logger.debug("Stored identity ID lookup result: {}", stored ? quotedText(*stored) : "(null)");
  if (!hasText(stored)) {
    logger.debug(
        "No stored identity_id found for user {} - returning nil (identity will be created during "
        "enrollment)",
        userId);
    return std::nullopt;
  }
  // Checked before the fields are set, so a rejected mapping leaves the cached identity as it was.
  requireUuid(*stored);
  // Mappings are written in lower case, and stores are named after that text: a mapping in the
  // other case is the same identity, and must find the same store.
  stored = ascii_lower(*stored);
  setIdentityID(stored, userId);
  // Must follow setIdentityID, which resets the cached user. In the other order the cached path
  // would not be taken, and each call would read the defaults again.
  setCachedUserId(userId);
  logger.debug("Using stored identity ID: {}", stored);
  return stored;
}

// Clears only what is in memory, in one step for other threads. The stored mapping remains, so a
// later getConsumerIdForMPC can find the same identity again; clearIdentityMapping is what removes
// it.
void RelyingParty::unbind() {
  const std::lock_guard lock(mutex_);
  fields_.identity = {};
  fields_.credential = {};
  fields_.passkeyCredentialID.reset();
  fields_.cachedUserId.reset();
  fields_.customerDefinedIdentifier.reset();
}

void RelyingParty::storeIdentityMapping(const Text& userId, const Text& identityId) {
  logger.debug("storeIdentityMapping called - userId: {}, identityId: {}", userId, identityId);
  if (!userId || !identityId) {
    logger.debug("storeIdentityMapping skipped - missing userId or identityId");
    return;
  }
  const std::string key = keyOf(kIdentityMappingPrefix, *userId);
  // Lower case here is what lets getUserIdForConsumerId compare texts exactly. Whether the id is a
  // UUID is judged by the readers.
  const std::string normalized = ascii_lower(*identityId);
  writeDefault(key, normalized);
  logger.debug("storeIdentityMapping completed - key: {}, normalized: {}", key, normalized);
}

// Returns the text as stored, without checking its form or changing its case. The return type has
// no room for a failure; readIdentityMapping is for callers that need to know of one.
Text RelyingParty::lookupIdentityMapping(const Text& userId) {
  if (!userId) {
    logger.debug("lookupIdentityMapping called with nil userId");
    return std::nullopt;
  }
  const std::string key = keyOf(kIdentityMappingPrefix, *userId);
  Text identityId = platform::UserDefaults().text(key);
  logger.debug("lookupIdentityMapping - userId: {}", userId);
  logger.debug("lookupIdentityMapping - key: {}", key);
  logger.debug("lookupIdentityMapping - retrieved value: {}",
               identityId ? quotedText(*identityId) : "(null)");
  logger.debug("lookupIdentityMapping - value type: {}", identityId ? "string" : "(null)");
  return identityId;
}

// Removes the user's identity mapping and both credential ids together, so no credential id is
// left behind for an identity the device no longer knows. The fields in memory are not changed.
void RelyingParty::clearIdentityMapping(const Text& userId) {
  logger.debug("clearIdentityMapping called for userId: {}", userId);
  if (!userId) {
    logger.debug("clearIdentityMapping skipped - missing userId");
    return;
  }
  for (const auto prefix :
       {kIdentityMappingPrefix, kPasskeyCredentialPrefix, kMpcCredentialPrefix}) {
    removeDefault(keyOf(prefix, *userId));
  }
  logger.debug("clearIdentityMapping completed - removed keys for userId: {}", userId);
}

// Searches backwards from identity to user by walking through the stored mappings, so the cost
// grows with their number. The comparison is exact and mappings are written in lower case, so "AB"
// does not find "ab".
Text RelyingParty::getUserIdForConsumerId(const Text& consumerId) {
  if (!consumerId) {
    logger.debug("getUserIdForConsumerId called with nil consumerId");
    return std::nullopt;
  }
  logger.debug("getUserIdForConsumerId - searching for consumerId: {}", consumerId);
  // Wrapped in the type of the stored values, so an entry that holds something other than a string
  // is merely unequal and is passed over.
  const platform::DefaultsValue wanted = *consumerId;
  for (const auto& [userId, identityId] : defaultsBehind(kIdentityMappingPrefix)) {
    if (identityId != wanted) continue;
    logger.debug("getUserIdForConsumerId - found userId: {} for consumerId: {}", userId,
                 consumerId);
    return userId;
  }
  logger.debug("getUserIdForConsumerId - no userId found for consumerId: {}", consumerId);
  return std::nullopt;
}

void RelyingParty::storeMpcCredentialID(const Text& credentialId, const Text& userId) {
  logger.debug("storeMpcCredentialID called - userId: {}, mpcCredentialId: {}", userId,
               credentialId);
  if (!userId || !credentialId) {
    logger.debug("storeMpcCredentialID skipped - missing userId or mpcCredentialId");
    return;
  }
  // Written as given; readCredentialId normalizes it on the way out.
  writeDefault(keyOf(kMpcCredentialPrefix, *userId), *credentialId);
  logger.debug("storeMpcCredentialID completed - stored credential ID: {}", credentialId);
}

void RelyingParty::storePasskeyCredentialID(const Text& credentialId, const Text& userId) {
  logger.debug("storePasskeyCredentialID called - userId: {}, passkeyCredentialId: {}", userId,
               credentialId);
  if (!userId || !credentialId) {
    logger.debug("storePasskeyCredentialID skipped - missing userId or passkeyCredentialId");
    return;
  }
  const std::string key = keyOf(kPasskeyCredentialPrefix, *userId);
  logger.debug("storePasskeyCredentialID - storing with key: {}, value: {}", key, credentialId);
  writeDefault(key, *credentialId);
  logger.debug("storePasskeyCredentialID completed - stored credential ID: {}", credentialId);
}

Text RelyingParty::lookupMpcCredentialID(const Text& userId) {
  if (!userId) return std::nullopt;
  // An id that cannot be read looks the same as no id here. Code that must not confuse the two
  // calls requireMpcCredentialId or readMpcCredentialId.
  return readMpcCredentialId(*userId).value_or(std::nullopt);
}

std::expected<RelyingParty::Text, platform::Status> readMpcCredentialId(const std::string& userId) {
  auto id = readCredentialId(kMpcCredentialPrefix, userId);
  // The log shows a failed read as an empty result, but the status itself still goes back to the
  // caller.
  logger.debug("lookupMpcCredentialID - userId: {}, result: {}", userId, id.value_or(std::nullopt));
  return id;
}

// A missing id is a success that holds nothing; only a failed read becomes an error. The caller
// therefore has to check both the result and the text in it.
Result<Text> requireMpcCredentialId(const std::string& userId, const Trace& trace) {
  auto id = readMpcCredentialId(userId);
  if (id) return *std::move(id);
  return storedIdFailure("credential id", id.error(), trace);
}

// Tells three cases apart: no mapping, a mapping, and one that is damaged or unreadable. A value
// that is not a string or is not valid UTF-8 is damage.
std::expected<RelyingParty::Text, platform::Status> readIdentityMapping(const std::string& userId) {
  const auto value = QMT_TRY(readStored(kIdentityMappingPrefix, userId));
  if (!value) return std::nullopt;
  const auto* const identityId = std::get_if<std::string>(&*value);
  if (!identityId || !check_utf8(*identityId)) return std::unexpected(platform::Status::kDamaged);
  // A share lives under a UUID alone, so such a mapping of a user who holds one names no store, and
  // under the empty consumer id the user would seem to have no share.
  if (!isUuidText(*identityId) &&
      QMT_TRY(CredentialManager::readMarker(userId, CredentialType::kMpc))) {
    return std::unexpected(platform::Status::kDamaged);
  }
  // A text that is no UUID gets here only if the user has no MPC marker. It is returned in the
  // case it was stored in.
  return *identityId;
}

Result<Text> requireIdentityMapping(const std::string& userId, const Trace& trace) {
  auto mapping = readIdentityMapping(userId);
  if (mapping) return *std::move(mapping);
  return identityMappingFailure(userId, mapping.error(), trace);
}

// Damage names a store that the device cannot find, and no consumer id the user could go on with,
// so its way out is to begin again. The bytes themselves go nowhere: they may be no text.
std::unexpected<QMTError> identityMappingFailure(const std::string& userId, platform::Status status,
                                                 const Trace& trace) {
  if (status == platform::Status::kDamaged) {
    // The user is named only in this log line, since the error built below says just which kind of
    // id is damaged.
    trace.error("The identity mapping of user {} holds no identity id", userId);
  }
  return storedIdFailure("identity id", status, trace);
}

std::expected<RelyingParty::Text, platform::Status> readPasskeyCredentialId(
    const std::string& userId) {
  const auto value = QMT_TRY(readStored(kPasskeyCredentialPrefix, userId));
  if (!value) return std::nullopt;
  const auto* const id = std::get_if<std::string>(&*value);
  // Must come before normalizeCredentialId, which logs its input: damaged bytes would otherwise
  // reach the host's logger. An id such as "ab c" fails here because of the space.
  if (!id || !holdsCredentialId(*id)) return std::unexpected(platform::Status::kDamaged);
  return RelyingParty::normalizeCredentialId(*id);
}

Result<Text> requirePasskeyCredentialId(const std::string& userId, const Trace& trace) {
  auto id = readPasskeyCredentialId(userId);
  if (id) return *std::move(id);
  if (id.error() == platform::Status::kDamaged) {
    trace.error("The stored passkey id of user {} holds no id", userId);
  }
  return storedIdFailure("passkey id", id.error(), trace);
}

Text RelyingParty::lookupPasskeyCredentialID(const Text& userId) {
  if (!userId) {
    logger.debug("lookupPasskeyCredentialID called with nil userId");
    return std::nullopt;
  }
  // Damage and failed reads become nothing here; requirePasskeyCredentialId keeps them as errors.
  Text id = readPasskeyCredentialId(*userId).value_or(std::nullopt);
  logger.debug("lookupPasskeyCredentialID - userId: {}, result: {}", userId, id);
  return id;
}

// Brings both Base64 alphabets to the URL-safe one without padding, so "ab+/==" and "ab-_" both
// become "ab-_". The text is not decoded, and an id already in that form stays the same, so
// normalizing twice does no harm.
std::string RelyingParty::normalizeCredentialId(const std::string& credentialId) {
  if (credentialId.empty()) return credentialId;
  std::string id = credentialId;
  std::ranges::replace(id, '+', '-');
  std::ranges::replace(id, '/', '_');
  // For a text of nothing but "=", the search gives npos, and adding 1 wraps to 0, so the whole
  // text is erased.
  id.erase(id.find_last_not_of('=') + 1);
  // Strips leading signs, so "=ab" becomes "ab". On a text that is now empty the search gives
  // npos, and erasing that many characters from nothing is allowed.
  id.erase(0, id.find_first_not_of('='));
  logger.debug("Normalized credential ID: {} -> {}", credentialId, id);
  return id;
}

}  // namespace qmt
