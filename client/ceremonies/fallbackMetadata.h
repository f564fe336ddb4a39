// How a host learns that the two-party credential served alone where a passkey might have.
#pragma once

#include <optional>
#include <string>

#include "client/ceremonies/Outcome.h"

namespace qmt {

// Why no passkey was used. Each member that is set becomes a metadata entry of its name.
struct Fallback {
  std::optional<std::string> passkeyNotSupportedReason;
  std::optional<std::string> passkeyFailureReason;
  std::optional<std::string> originalUserVerification;
};

// A success gets the fallback's entries in its metadata, over any that are there. A failure comes
// back as it is.
Outcome markedAsFallback(Outcome outcome, const Fallback& fallback);

// The successes that stand for a passkey that was not added: because the keyword declines one, or
// because the device does not support one for that reason.
Outcome passkeyAdditionDeclined();
Outcome passkeyAdditionUnsupported(std::string reason);

}  // namespace qmt
