#include <qmt/QMTClient.h>

#include "client/foundation/AsyncLock.h"
#include "client/foundation/ClientIdentity.h"
#include "client/foundation/SecureEnclave.h"
#include "client/foundation/Task.h"
#include "client/foundation/Trace.h"
#include "client/foundation/localReset.h"

namespace qmt {
namespace {

// Gives the settings that name the store to clear.
using StoreChoice = std::function<std::shared_ptr<const QMTSettings>()>;

// A ceremony under way on the store would write its share back after the clearing. Unbinding
// removes all that the device keeps of the user, as un-enrolment does, keys included.
Task<Result<>> clearStoreOn(std::shared_ptr<platform::Queue> queue, StoreChoice choose) {
  const auto onQueue = [queue] {
    return QueueHop{[queue](platform::Work resume) { queue->async(std::move(resume)); }};
  };
  co_await onQueue();
  const ClientIdentity identity(choose());
  const auto turn = co_await lockOfStore(identity.storageIdentifier())->acquire();
  if (!turn) co_return std::unexpected(turn.error());
  co_await onQueue();
  co_return identity.removeUser();
}

void unbind(std::shared_ptr<platform::Queue> queue, StoreChoice choose,
            StatusCompletion completion) {
  clearStoreOn(std::move(queue), std::move(choose))
      .then(
          [completion = std::move(completion)](const Result<>& cleared) {
            if (completion) completion(cleared.has_value(), std::nullopt, errorOf(cleared));
          },
          [](const std::string& reason) -> Result<> {
            return Trace().fail(QMTErrorCode::kStorageAccessFailed, "{}", reason);
          });
}

}  // namespace

void QMTClient::unbindWithCompletion(StatusCompletion completion) {
  unbind(
      lowerApiQueue(), [settings = config()->snapshot()] { return settings; },
      std::move(completion));
}

void QMTClient::unbindForUser(std::string userId, StatusCompletion completion) {
  const auto switchUser = [self = shared_from_this(), userId = std::move(userId)] {
    const auto shared = self->config();
    // The shared consumer id may be another user's again before the store is named.
    const auto own = shared->copy();
    own->setConsumerId(userId);
    shared->setConsumerId(userId);
    self->configure(shared);
    return own->snapshot();
  };
  unbind(lowerApiQueue(), switchUser, std::move(completion));
}

std::optional<QMTError> QMTClient::resetEnclave() {
  return errorOf(eraseLocalData(*config()->snapshot()));
}

}  // namespace qmt
