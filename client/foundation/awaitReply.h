#pragma once

#include <functional>

#include <qmt/completions.h>

#include "client/foundation/Result.h"
#include "client/foundation/Task.h"

namespace qmt {

// Calls `start` at once, and gives what it reports to its completion.
//
//   auto reply = co_await awaitReply([&](auto done) { transport->performMPCRound(round, done); });
Task<Result<Json>> awaitReply(std::function<void(JSONCompletion)> start);

}  // namespace qmt
