/*
 * Starts a Sid from 16 random bytes and the current time.
 */
#include "qmt-lib/session.h"

#include "base/random.h"

namespace qmt_lib {

Sid Sid::create_random_sid() { return {.sid = {random_array<16>()}, .created = UtcTime::now()}; }

}  // namespace qmt_lib
