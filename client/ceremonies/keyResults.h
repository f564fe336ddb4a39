// What CryptoClient makes of the core's result records. Each function writes the step's store back
// unless the record reports an error. The records stay their callers'.
#pragma once

#include <optional>

#include <qmt/core.h>

#include "client/ceremonies/CoreStep.h"

namespace qmt {

struct Signature {
  std::optional<Bytes> signature;
  std::optional<Bytes> extraData;
  std::optional<Json> metadata;
};

Result<> commitKeyset(CoreStep& step, const GenKeysetResult& record);
Result<> commitDeletion(CoreStep& step, const GenBoolResult& record);
// Metadata that is no JSON fails with 1050, but only after the refreshed share is safe.
Result<Signature> commitSignature(CoreStep& step, const GenSignResult& record);

}  // namespace qmt
