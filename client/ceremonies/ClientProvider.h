#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/foundation/Result.h"

namespace qmt {

class FIDO2Client;

// Gives the client to run a user's ceremony on, with its consumer id switched to that user's
// identity; null when the client's owner is gone. Fails (104) when the user's stored identity
// mapping is damaged or cannot be read: then no ceremony of that user may go on.
using ClientProvider =
    std::function<Result<std::shared_ptr<FIDO2Client>>(const std::string& userId)>;

}  // namespace qmt
