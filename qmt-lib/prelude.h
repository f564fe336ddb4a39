// The names of base/, for use without their prefix.
#pragma once

#include "base/bytes.h"
#include "base/fallible.h"

namespace qmt_lib {
using namespace qmt;
}  // namespace qmt_lib
