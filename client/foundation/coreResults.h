// What the core's result records mean to the client layer. These functions only read the buffers;
// CoreResult (coreBuffers.h) releases them.
#pragma once

#include <optional>
#include <string>

#include <qmt/core.h>
#include <qmt/json.h>

#include "client/foundation/Trace.h"
#include "client/foundation/coreBuffers.h"

namespace qmt {

class EncryptedStorage;

// The core's code and message; nothing for an empty message, whatever the code.
std::optional<QMTError> digestError(const GenError& error, std::optional<std::string> traceId);

// The parsed JSON; nothing for an empty buffer. Fails with 1050.
Result<std::optional<Json>> digestMetaData(const GenBuffer& metadata, const Trace& trace);

// Puts the share, state and credential of a finished ceremony into the store, in memory only, and
// with them an identity id that is not empty. Gives the credential. Fails with 1050, the store
// untouched, when that is no JSON object.
Result<Json> digestWebAuthn(const GenWebAuthnEndResult& record, EncryptedStorage& storage,
                            const Trace& trace, const std::string& identityId);

}  // namespace qmt
