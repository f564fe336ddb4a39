#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.h"
#include "base/utc_time.h"
#include "qmt-lib/prelude.h"

namespace qmt_lib {

struct TraceEvent {
  UtcTime time;
  std::string name;
};

// When the steps of one round happened, on the device and at the service, in order.
using EventTraceMap = std::vector<TraceEvent>;

// Notes that `name` happens now, if a trace is being kept.
inline void add_event(std::optional<EventTraceMap>& trace, std::string name) {
  if (trace) trace->push_back({UtcTime::now(), std::move(name)});
}

}  // namespace qmt_lib

// [time, name], and never an object.
template <>
struct qmt::json::Codec<qmt_lib::TraceEvent> {
  static Fallible<qmt_lib::TraceEvent> read(Reader& reader);
  static void write(Writer& writer, const qmt_lib::TraceEvent& event);
};
