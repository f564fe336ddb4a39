// The names of the core, for use without their prefixes.
#pragma once

#include <qmt/core.h>

#include "tarnix-webauthn/prelude.h"

namespace qmt::ffi {
using namespace tarnix_webauthn;
}  // namespace qmt::ffi
