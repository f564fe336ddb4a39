// The frame of every call into the core: a freshly loaded store, and blocking work on it.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <qmt/QMTClient.h>

#include "client/foundation/ClientIdentity.h"
#include "client/foundation/EncryptedStorage.h"
#include "client/foundation/QMTCredentialsArgs.h"
#include "client/foundation/QMTHostArgs.h"
#include "client/foundation/Task.h"
#include "client/foundation/Trace.h"

namespace qmt {

// All that the work may use. It never looks at the shared configuration, which may name another
// user by then.
struct CoreStep {
  std::shared_ptr<const QMTClient> client;
  ClientIdentity identity;
  EncryptedStorage storage;
  Trace trace;
  // The load found a share, which only a store of the device's records has.
  bool loadedShare = false;
  // Where the records showed the store holding a credential as the ceremony's turn began: asks them
  // again. Empty otherwise.
  std::function<Result<bool>()> recordsHold;

  // `headers` and `metadata` are laid over the configured ones.
  QMTHostArgs hostArgs(const Json& headers = {}, const Json& metadata = {}) const {
    return {identity.settings(), headers, trace.id(), metadata};
  }
  QMTCredentialsArgs credentialsArgs() const {
    return {identity.settings(), storage.installationId, identity.publicKeyBytes()};
  }
};

template <class T>
using StepWork = std::function<Result<T>(CoreStep&)>;

inline Task<Result<EncryptedStorage>> loadStore(const ClientIdentity& identity) {
  return EncryptedStorage::retrieve(identity.storageIdentifier(), identity.installationId(),
                                    identity.settings());
}

// Does the work on the global queue. What it throws becomes an error with the given code.
template <class T>
Task<Result<T>> perform(CoreStep step, StepWork<T> work, QMTErrorCode codeForExceptions) {
  co_await onGlobalQueue();
  try {
    co_return work(step);
  } catch (...) {
    co_return step.trace.fail(codeForExceptions, "{}", currentExceptionText());
  }
}

}  // namespace qmt
