#pragma once

#include <cstdint>
#include <optional>

#include "base/record.h"
#include "base/utc_time.h"
#include "base/uuid.h"
#include "qmt-lib/prelude.h"

namespace qmt_lib {

// Ties the service's reply to the request it answers.
struct Sid {
  Uuid sid;
  UtcTime created;
  std::optional<UtcTime> expires;  // set by the service
  std::uint32_t message_num = 0;
  std::optional<Uuid> round_id;

  friend bool operator==(const Sid&, const Sid&) = default;
};

}  // namespace qmt_lib

template <>
inline constexpr auto qmt::fields<qmt_lib::Sid> = [] {
  using T = qmt_lib::Sid;
  return record("Sid", field("sid", &T::sid), field("created", &T::created),
                field("expires", &T::expires), field("message_num", &T::message_num),
                field("round_id", &T::round_id));
}();
