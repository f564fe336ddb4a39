#include <qmt/TIRKUserRegistry.h>

#include "base/text.h"
#include "client/ceremonies/TIRKComponents.h"
#include "client/foundation/AsyncLock.h"
#include "client/foundation/ClientIdentity.h"
#include "client/foundation/CredentialManager.h"
#include "client/foundation/EnrollmentMapper.h"
#include "client/foundation/identityClaims.h"
#include "client/foundation/persistence.h"
#include "client/foundation/texts.h"

namespace qmt {
namespace tirk {
namespace {

Result<> removeDamagedMapping(const std::string& userId, const Trace& trace) {
  const auto mapping = readIdentityMapping(userId);
  if (mapping || mapping.error() != platform::Status::kDamaged) return {};
  const auto status =
      platform::UserDefaults().remove(std::string(kIdentityMappingPrefix).append(userId));
  if (status == platform::Status::kSuccess) return {};
  return trace.fail(QMTErrorCode::kStorageAccessFailed,
                    "The damaged identity id could not be removed: OSStatus={}", status);
}

// In one transaction, so that a crash leaves the user enrolled or gone, never in between.
Result<> removeRecords(const TIRKComponents& parts, const std::string& userId,
                       const ClientIdentity* owner, const Trace& trace) {
  return writeTogether(
      [&]() -> Result<> {
        // First, for without it the record would come back from the legacy defaults at the next
        // start.
        QMT_TRY(EnrollmentService::setRecentlyUnenrolled(userId));
        if (owner) QMT_TRY(owner->removeUser());
        parts.relyingParty->unbind();
        CredentialManager::removeAllCredentials(userId);
        if (CredentialManager::readCredentialState(userId, trace) != EnrollmentState::kNone) {
          return trace.fail(QMTErrorCode::kStorageAccessFailed,
                            "The credential markers could not be removed");
        }
        // A mapping is kept for the next enrolment to find the identity id again; a damaged one
        // finds nothing, and would refuse that enrolment.
        QMT_TRY(removeDamagedMapping(userId, trace));
        return EnrollmentMapper::removeEnrollment(userId);
      },
      trace);
}

void pointAt(FIDO2Client& client, const std::string& identityId) {
  const auto config = client.config();
  config->setConsumerId(identityId);
  client.configure(config);
}

Task<StatusOutcome> removeUser(Components parts, std::string userId, Trace trace) {
  // An enrolment of the user in another client or process goes first, records and all.
  const auto userTurn = co_await lockOfUser(userId)->acquire();
  if (!userTurn) co_return std::unexpected(userTurn.error());
  co_await onGlobalQueue();
  const bool wasBound = EnrollmentMapper::getEnrollment(userId).has_value();

  const auto change = parts->identity->switchTo(userId, trace);
  // A mapping that cannot be read now may name the store, and clearing some other store would
  // report success and leave the share behind.
  if (!change) {
    if (const auto mapping = readIdentityMapping(userId);
        !mapping && mapping.error() != platform::Status::kDamaged) {
      co_return std::unexpected(change.error());
    }
  }
  // A mapping that is damaged, or holds no UUID, names no store, yet the user must still get out:
  // the enrolment record may name the identity that the share lives under, or else the stores' own
  // records and the credential sealed in them lead to it. Clearing the store of the consumer id in
  // effect would clear someone else's, or nobody's.
  bool storeKnown = change.has_value();
  if (!change) {
    if (const auto recorded = EnrollmentMapper::getIdentityId(userId);
        recorded && isUuidText(*recorded)) {
      // A record that names another user's identity would have their share deleted.
      if (claimedByAnother(*recorded, userId)) {
        co_return trace.fail(QMTErrorCode::kStorageAccessFailed,
                             "The enrolment record of this user names the identity id of another "
                             "user of this device");
      }
      trace.debug("Unenrolling user {} through the identity id of the enrolment record: {}", userId,
                  *recorded);
      pointAt(*parts->fido2Client, ascii_lower(*recorded));
      storeKnown = true;
    } else if (hasMpc(CredentialManager::getCredentialState(userId))) {
      const auto lost = co_await lostIdentityOf(userId, *parts->fido2Client->config()->snapshot());
      co_await onGlobalQueue();  // a load that it ran ends on the main queue
      // Removing the records alone would report success, yet the store left behind would refuse
      // the user's identity id at the next enrolment as another user's.
      if (!lost && lost.error().untold) {
        co_return trace.fail(QMTErrorCode::kStorageAccessFailed,
                             "The identity id of this user is no UUID, and the store of their "
                             "credential cannot be told from another user's: {}. Only "
                             "resetEnclave() removes it, and with it every user's enrolment on "
                             "this device",
                             lost.error().reason);
      }
      if (!lost) {
        co_return trace.fail(QMTErrorCode::kStorageAccessFailed,
                             "The identity id of this user is no UUID, and the device cannot look "
                             "for the store of their credential: {}",
                             lost.error().reason);
      }
      if (*lost) {
        trace.debug("Unenrolling user {} through the store that holds their credential: {}", userId,
                    **lost);
        pointAt(*parts->fido2Client, **lost);
        storeKnown = true;
      } else {
        // The user can enrol again, but a share that the search missed is still on the device.
        trace.error(
            "Unenrolling user {} removes only their records: no store of theirs was "
            "found, and one that is left stays until resetEnclave()",
            userId);
      }
    }
  }
  trace.debug("Unenrolling user {} (unconditional cleanup, wasBound={})", userId,
              yesOrNo(wasBound));
  // A ceremony that another client has under way would write the share back.
  const auto owner = ClientIdentity::of(*parts->fido2Client);
  const auto storeTurn = co_await lockOfStore(owner.storageIdentifier())->acquire();
  if (!storeTurn) co_return std::unexpected(storeTurn.error());
  co_await onGlobalQueue();
  if (const auto removed = removeRecords(*parts, userId, storeKnown ? &owner : nullptr, trace);
      !removed) {
    co_return std::unexpected(removed.error());
  }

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
