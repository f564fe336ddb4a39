// The names of the layers below, for use without their prefixes.
#pragma once

#include "tarnix-crypto/prelude.h"

namespace tarnix_webauthn {
using namespace tarnix_crypto;
}  // namespace tarnix_webauthn
