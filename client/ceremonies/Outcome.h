// How a flow ends, and how that reaches a host's completion.
#pragma once

#include <optional>

#include <qmt/completions.h>

#include "client/foundation/Result.h"
#include "client/foundation/Task.h"

namespace qmt {

// The arguments of a ResultCompletion. An error converts to one, so a flow may say
// `co_return reply.error();` or `co_return trace.fail(...);`. The default has neither result nor
// error, which a query gives when nothing is stored.
struct Outcome {
  Outcome() = default;
  Outcome(QMTError failure) : error(std::move(failure)) {}
  Outcome(std::unexpected<QMTError> failure) : error(std::move(failure).error()) {}

  static Outcome success(Json result, std::optional<Json> metadata = std::nullopt);
  static Outcome of(Result<Json> result);

  bool succeeded() const { return result && !error; }

  std::optional<Json> result;
  std::optional<Json> metadata;
  std::optional<QMTError> error;
};

// The info object of a StatusCompletion, if it has one, or its error.
using StatusOutcome = Result<std::optional<Json>>;

// The error of code 0 that a host gets for an exception with this text.
std::unexpected<QMTError> unexpectedFailure(const std::string& exceptionText);

// Ends a flow in a host's completion, exactly once and where Task.h says. An exception that leaves
// the flow becomes `unexpectedFailure`. The completion may be empty.
void complete(Task<Outcome> flow, ResultCompletion completion);
void complete(Task<StatusOutcome> flow, StatusCompletion completion);

}  // namespace qmt
