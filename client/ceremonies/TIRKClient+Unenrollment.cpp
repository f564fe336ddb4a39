#include <qmt/TIRKUserRegistry.h>

#include "client/ceremonies/TIRKComponents.h"
#include "client/foundation/AsyncLock.h"
#include "client/foundation/ClientIdentity.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/EnrollmentMapper.h"
#include "client/foundation/persistence.h"

namespace qmt {
namespace tirk {
namespace {

// A lookup that finds no identity id may merely have failed. Clearing some other store then would
// report success and leave the share behind.
bool surelyHasNoIdentity(const std::string& userId) {
  const auto mapping = platform::UserDefaults().read(std::string(kIdentityMappingPrefix) + userId);
  if (!mapping) return mapping.error() == platform::Status::kItemNotFound;
  const auto* const identityId = std::get_if<std::string>(&*mapping);
  return !identityId || identityId->empty();
}

Task<StatusOutcome> removeUser(Components parts, std::string userId, Trace trace) {
  // An enrolment of the user in another client or process goes first, records and all.
  const auto userTurn = co_await lockOfUser(userId)->acquire();
  if (!userTurn) co_return std::unexpected(userTurn.error());
  co_await onGlobalQueue();
  const bool wasBound = EnrollmentMapper::getEnrollment(userId).has_value();

  // A user whose identity id is no UUID can have no store under it, and must still get out.
  const auto change = parts->identity->switchTo(userId, trace);
  if (change && !change->identityId && !surelyHasNoIdentity(userId)) {
    co_return trace.fail(QMTErrorCode::kStorageAccessFailed, "The identity id could not be read");
  }
  trace.debug("Unenrolling user {} (unconditional cleanup, wasBound={})", userId,
              yesOrNo(wasBound));
  // A ceremony that another client has under way would write the share back.
  const ClientIdentity owner(*parts->fido2Client->config());
  const auto storeTurn = co_await lockOfStore(owner.storageIdentifier())->acquire();
  if (!storeTurn) co_return std::unexpected(storeTurn.error());
  co_await onGlobalQueue();
  if (const auto cleared = owner.clearStorage(); !cleared)
    co_return std::unexpected(cleared.error());
  parts->relyingParty->unbind();
  CredentialManager::removeAllCredentials(userId);
  if (CredentialManager::getCredentialState(userId) != EnrollmentState::kNone) {
    co_return trace.fail(QMTErrorCode::kStorageAccessFailed,
                         "The credential markers could not be removed");
  }
  EnrollmentMapper::removeEnrollment(userId);
  EnrollmentService::setRecentlyUnenrolled(userId);

  if (wasBound) co_return std::nullopt;
  co_return std::make_optional(Json{{"already_unbound", "true"}});
}

Task<StatusOutcome> unenrollUser(Components parts, std::string userId) {
  const Trace trace;
  if (userId.empty()) {
    co_return trace.fail(QMTErrorCode::kMissingArgument, "Parameter userId is required.");
  }
  trace.debug("Un-enrolling user: {}", userId);
  co_return co_await inTurn(parts, [&] { return removeUser(parts, userId, trace); });
}

}  // namespace
}  // namespace tirk

void TIRKClient::unenroll(std::string userId, StatusCompletion completion) {
  complete(tirk::unenrollUser(components_, transformUserIdentifier(std::move(userId))),
           std::move(completion));
}

std::vector<std::string> TIRKClient::listRegisteredUsers() const {
  const auto consumerIds = [client = fido2Client()] { return client->listRegisteredUsers(); };
  return TIRKUserRegistry(consumerIds, relyingParty()).listRegisteredUsers();
}

}  // namespace qmt
