#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qmt {

class FIDO2Client;

// Gives the client to run a user's ceremony on, with its consumer id switched to that user's
// identity; null when the client's owner is gone.
using ClientProvider = std::function<std::shared_ptr<FIDO2Client>(const std::string& userId)>;

}  // namespace qmt
