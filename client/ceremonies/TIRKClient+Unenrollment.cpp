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

// A mapping is kept for the next enrolment to find the identity id again, where it names the one
// that the user's store and keys went with. A damaged one finds nothing, and one that names another
// identity would hand the relying party someone else's: either would refuse that enrolment.
Result<> removeWrongMapping(const std::string& userId, const std::optional<std::string>& kept,
                            const Trace& trace) {
  const auto mapping = readIdentityMapping(userId);
  if (!mapping && mapping.error() != platform::Status::kDamaged) return {};
  if (mapping && (!*mapping || (kept && ascii_lower(**mapping) == *kept))) return {};
  const auto status =
      platform::UserDefaults().remove(std::string(kIdentityMappingPrefix).append(userId));
  if (status == platform::Status::kSuccess) return {};
  return trace.fail(QMTErrorCode::kStorageAccessFailed,
                    "The stored identity id could not be removed: OSStatus={}", status);
}

// In one transaction, so that a crash leaves the user enrolled or gone, never in between. It
// removes nothing when `stillSo` finds the device's records changed since they were weighed.
Result<> removeRecords(const TIRKComponents& parts, const std::string& userId,
                       const ClientIdentity* owner, const std::function<Result<>()>& stillSo,
                       const Trace& trace) {
  return writeTogether(
      [&]() -> Result<> {
        QMT_TRY(stillSo());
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
        QMT_TRY(removeWrongMapping(
            userId, owner ? owner->settings().consumerId.transform(ascii_lower) : std::nullopt,
            trace));
        return EnrollmentMapper::removeEnrollment(userId);
      },
      trace);
}

void pointAt(FIDO2Client& client, const std::string& identityId) {
  const auto config = client.config();
  config->setConsumerId(identityId);
  client.configure(config);
}

// Who the store and keys that go with the user belong to: the identity id that the store was made
// under, or the one of the user's own records that nothing else has.
std::optional<ClientIdentity> ownerOf(const LeavingUsersStore& choice, QMTSettings settings) {
  if (choice.store) {
    settings.consumerId = choice.store->identityId;
  } else if (choice.ownId) {
    settings.consumerId = choice.ownId;
  } else {
    return std::nullopt;
  }
  return ClientIdentity(std::make_shared<const QMTSettings>(std::move(settings)));
}

std::unexpected<QMTError> untold(const std::string& reason, const Trace& trace) {
  return trace.fail(QMTErrorCode::kStorageAccessFailed,
                    "The store of this user's credential cannot be told from another user's: {}. "
                    "Only resetEnclave() removes it, and with it every user's enrolment on this "
                    "device",
                    reason);
}

struct Weighed {
  LeavingUsersStore choice;
  SealedCredentials sealed;  // with every store that had to be opened for it
};

// Which of the device's stores is the user's, by their records and every user's, and else by
// the credentials sealed in the stores, which it opens as it needs them.
Task<Result<Weighed>> weigh(std::string userId, QMTSettings settings, SealedCredentials sealed,
                            Trace trace) {
  while (true) {
    const auto device = readDeviceUsers(settings);
    if (!device) {
      co_return trace.fail(QMTErrorCode::kStorageAccessFailed,
                           "The device cannot look for the store of this user's credential: {}",
                           device.error());
    }
    auto choice = storeOfLeavingUser(*device, userId, sealed);
    if (choice.kind != LeavingUsersStore::Kind::kOpen) {
      co_return Weighed{std::move(choice), std::move(sealed)};
    }
    sealed.merge(co_await openStores(std::move(choice.toOpen), settings.requiresBiometrics));
    co_await onGlobalQueue();  // a load ends on the main queue
  }
}

Task<StatusOutcome> removeUser(Components parts, std::string userId, Trace trace) {
  // An enrolment of the user in another client or process goes first, records and all.
  const auto userTurn = co_await lockOfUser(userId)->acquire();
  if (!userTurn) co_return std::unexpected(userTurn.error());
  co_await onGlobalQueue();
  const bool wasBound = EnrollmentMapper::getEnrollment(userId).has_value();
  // Whatever the records say, the consumer id is afterwards not another user's. A mapping that
  // cannot be read now may name the store, which no weighing could then find.
  if (const auto change = parts->identity->switchTo(userId, trace); !change) {
    if (const auto mapping = readIdentityMapping(userId);
        !mapping && mapping.error() != platform::Status::kDamaged) {
      co_return std::unexpected(change.error());
    }
  }
  const QMTSettings settings = *parts->fido2Client->config()->snapshot();

  // Other users' operations go on meanwhile, so the transaction that removes the store finds the
  // same answer in the records first, or the records are weighed again.
  SealedCredentials sealed;
  constexpr int kWeighings = 3;
  for (int weighing = 0; weighing < kWeighings; ++weighing) {
    auto weighed = co_await weigh(userId, settings, std::move(sealed), trace);
    if (!weighed) co_return std::unexpected(weighed.error());
    sealed = std::move(weighed->sealed);
    const auto choice = &weighed->choice;
    // Removing the records alone would report success, yet the store left behind would refuse
    // the user's identity id at the next enrolment as another user's.
    if (choice->kind == LeavingUsersStore::Kind::kUntold) co_return untold(choice->reason, trace);
    const auto owner = ownerOf(*choice, settings);
    if (choice->store) {
      trace.debug("Unenrolling user {} through the store of identity id {}", userId,
                  choice->store->identityId);
    }
    trace.debug("Unenrolling user {} (unconditional cleanup, wasBound={})", userId,
                yesOrNo(wasBound));
    // A ceremony that another client has under way would write the share back.
    std::optional<DeviceLock::Guard> storeTurn;
    if (owner) {
      auto turn = co_await lockOfStore(owner->storageIdentifier())->acquire();
      if (!turn) co_return std::unexpected(turn.error());
      storeTurn.emplace(*std::move(turn));
      co_await onGlobalQueue();
    }
    bool changed = false;
    const auto stillSo = [&]() -> Result<> {
      const auto device = readDeviceUsers(settings);
      if (!device) {
        return trace.fail(QMTErrorCode::kStorageAccessFailed,
                          "The device cannot read its records again: {}", device.error());
      }
      changed = storeOfLeavingUser(*device, userId, sealed) != *choice;
      if (!changed) return {};
      return std::unexpected(QMTError::errorWithCode(QMTErrorCode::kStorageAccessFailed,
                                                     "The device's records have changed"));
    };
    const auto removed = removeRecords(*parts, userId, owner ? &*owner : nullptr, stillSo, trace);
    if (changed) continue;
    if (!removed) co_return std::unexpected(removed.error());
    if (owner) pointAt(*parts->fido2Client, owner->settings().consumerId.value_or(""));
    if (choice->shareUnfound) {
      // The user can enrol again, but a share that the search missed is still on the device.
      trace.error(
          "Unenrolling user {} removes only their records: no store of theirs was found, and one "
          "that is left stays until resetEnclave()",
          userId);
    }
    if (wasBound) co_return std::nullopt;
    co_return std::make_optional(Json{{"already_unbound", "true"}});
  }
  co_return trace.fail(QMTErrorCode::kStorageAccessFailed,
                       "The device's records changed each time that un-enrolment read them; try "
                       "again");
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
