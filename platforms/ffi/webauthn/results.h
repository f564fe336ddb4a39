// The C records of the ceremonies. Each is filled whole or not at all: if one output cannot be
// written, the result is that error and nothing has been allocated.
#pragma once

#include "platforms/ffi/prelude.h"
#include "tarnix-webauthn/lib.h"

namespace qmt::ffi {

Result<GenWebAuthnCreateStartResult> create_webauthn_create_start_result(
    const CreateStartOutput& output);
Result<GenWebAuthnGetStartResult> create_webauthn_get_start_result(const GetStartOutcome& outcome);
Result<GenWebAuthnEndResult> create_webauthn_end_result(const CeremonyOutput& output);

}  // namespace qmt::ffi
