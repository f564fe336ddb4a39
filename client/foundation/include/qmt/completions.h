// How asynchronous calls report. A completion runs exactly once: at once on the caller's thread for
// a failure found before any work starts, and otherwise on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <qmt/QMTError.h>
#include <qmt/json.h>

namespace qmt {

// Either a result or an error; metadata may come with both.
using ResultCompletion = std::function<void(
    std::optional<Json> result, std::optional<Json> metadata, std::optional<QMTError> error)>;

// `success` is true exactly when there is no error.
using StatusCompletion =
    std::function<void(bool success, std::optional<Json> info, std::optional<QMTError> error)>;

// Either a service's reply, an object or an array, or an error.
using JSONCompletion =
    std::function<void(std::optional<Json> reply, std::optional<QMTError> error)>;

enum class EnrollmentState : std::int64_t;  // <qmt/EnrollmentState.h>
using CredentialStateCompletion =
    std::function<void(EnrollmentState state, std::optional<QMTError> error)>;

}  // namespace qmt
