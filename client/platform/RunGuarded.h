#pragma once

#include <qmt/platform/Queue.h>

namespace qmt::platform {

// Runs the work, sending what it throws to the system log, and releases all that it captured. A
// queue calls this without its lock, because those destructors may queue more work.
void runGuarded(Work work) noexcept;

}  // namespace qmt::platform
