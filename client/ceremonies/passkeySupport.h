// Whether a call may use a passkey.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qmt {

// The system is recent enough, and the client is `configured` for passkeys.
bool passkeysSupported(bool configured);

// Why they are not, for people; nothing when they are. An old system is named before
// `notConfiguredReason`.
std::optional<std::string> whyPasskeysUnsupported(bool configured,
                                                  std::string_view notConfiguredReason);

// Whether the keyword is "prevented" or "discouraged", which ask for the two-party credential
// alone.
bool declinesPasskey(std::string_view userVerification);

}  // namespace qmt
