// The names of base/ and qmt-lib/, for use without their prefixes.
#pragma once

#include "qmt-lib/error.h"

namespace tarnix_crypto {
using namespace qmt_lib;
}  // namespace tarnix_crypto
