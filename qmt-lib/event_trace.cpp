/*
 * Reads and writes a TraceEvent as a JSON array of two elements, the time before the name.
 */
#include "qmt-lib/event_trace.h"

namespace qmt::json {

Fallible<qmt_lib::TraceEvent> Codec<qmt_lib::TraceEvent>::read(Reader& reader) {
  constexpr std::string_view kExpected = "a tuple of size 2";
  QMT_TRY(reader.begin_array(kExpected));
  // The close is looked for before each element, so [] is reported as length 0 and a lone time as
  // length 1, not as a value that failed to parse.
  if (reader.take_close()) return reader.error(invalid_length(0, kExpected));
  const UtcTime time = QMT_TRY(Codec<UtcTime>::read(reader));
  if (reader.take_close()) return reader.error(invalid_length(1, kExpected));
  const std::string_view name = QMT_TRY(reader.string());
  QMT_TRY(reader.end_array(2));
  return qmt_lib::TraceEvent{time, std::string(name)};
}

void Codec<qmt_lib::TraceEvent>::write(Writer& writer, const qmt_lib::TraceEvent& event) {
  writer.begin_array();
  Codec<UtcTime>::write(writer, event.time);
  writer.string(event.name);
  writer.end_array();
}

}  // namespace qmt::json
