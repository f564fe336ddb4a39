// From the core's outcomes to the caller's C records, and the trace context of a call.
#pragma once

#include <exception>
#include <optional>

#include "base/uuid.h"
#include "platforms/ffi/prelude.h"
#include "qmt-lib/event_trace.h"

namespace qmt::ffi {

// A block from malloc() for the caller to free, or (NULL, 0). Stops the process when there is no
// memory. Nothing owns the block, so fill a record only after the last step that can fail.
GenBuffer output_copy(ByteView bytes) noexcept;

GenError to_gen_error(const CoreError& error) noexcept;

// A record with nothing in it but the error.
template <class CRecord>
CRecord error_result(const CoreError& error) noexcept {
  return {.error = to_gen_error(error)};
}

// Runs `body`, which gives a Result<CRecord>, so that errors and exceptions alike become records.
template <class CRecord>
CRecord export_result(const auto& body) noexcept {
  try {
    const Result<CRecord> result = body();
    return result ? *result : error_result<CRecord>(result.error());
  } catch (const std::exception& exception) {
    return error_result<CRecord>(fmt::format("Unexpected failure: {}", exception.what()));
  } catch (...) {
    return error_result<CRecord>(CoreError("Unexpected failure"));
  }
}

struct TraceInfo {
  Uuid trace_id;
  std::optional<EventTraceMap> trace;  // kept for log levels above 3; begins with "client start"
};

// Unlike to_host_args, refuses a trace id that is missing or no UUID.
Fallible<TraceInfo> build_trace_info(const GenHostArgs& host_args);

}  // namespace qmt::ffi
