/*
 * Makes the outcomes that flows return, and splits a finished flow's outcome into the separate
 * arguments of the host's completion.
 */
#include "client/ceremonies/Outcome.h"

namespace qmt {

Outcome Outcome::success(Json result, std::optional<Json> metadata) {
  Outcome outcome;
  outcome.result.emplace(std::move(result));
  outcome.metadata = std::move(metadata);
  return outcome;
}

Outcome Outcome::of(Result<Json> result) {
  // The value is moved out rather than copied. An error goes through the converting constructor,
  // which leaves result empty.
  return result ? success(*std::move(result)) : Outcome(std::move(result).error());
}

std::unexpected<QMTError> unexpectedFailure(const std::string& exceptionText) {
  return std::unexpected(QMTError::errorWithCode(QMTErrorCode::kGeneral, exceptionText));
}

void complete(Task<Outcome> flow, ResultCompletion completion) {
  std::move(flow).then(
      [completion = std::move(completion)](Outcome outcome) {
        if (!completion) return;
        completion(std::move(outcome.result), std::move(outcome.metadata),
                   std::move(outcome.error));
      },
      unexpectedFailure);
}

void complete(Task<StatusOutcome> flow, StatusCompletion completion) {
  std::move(flow).then(
      [completion = std::move(completion)](const StatusOutcome& outcome) {
        if (!completion) return;
        // has_value() asks about the flow, not the info object: a flow that succeeds without info
        // reports true with an empty optional.
        completion(outcome.has_value(), outcome ? *outcome : std::optional<Json>(),
                   errorOf(outcome));
      },
      unexpectedFailure);
}

}  // namespace qmt
