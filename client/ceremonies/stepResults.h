// What the steps make of the core's result records. The records stay their callers'.
#pragma once

#include <string_view>

#include <qmt/core.h>

#include "client/ceremonies/CoreStep.h"
#include "client/ceremonies/steps.h"

namespace qmt::ceremonies {

// A copy of the record, or its message as an error of code 0.
Started createStartResultFromC(const CoreStep& step, const GenWebAuthnCreateStartResult& record);
Started getStartResultFromC(const CoreStep& step, const GenWebAuthnGetStartResult& record);

// Each puts the share, the state and the credential into the step's store, writes it back and gives
// the credential. The device keeps what it had unless the record is whole and the write succeeds.
// The three differ in their log lines alone.
// A create end runs `alongside`, when there is one, in the transaction of its write.
Result<Json> commitCreateEnd(CoreStep& step, const GenWebAuthnEndResult& record,
                             const Alongside& alongside = {});
Result<Json> commitGetEnd(CoreStep& step, const GenWebAuthnEndResult& record);
Result<Json> commitGetFinish(CoreStep& step, const GenWebAuthnEndResult& record);

}  // namespace qmt::ceremonies
