#pragma once

#include <qmt/QMTSettings.h>

#include "client/ceremonies/Outcome.h"
#include "client/foundation/Trace.h"

namespace qmt::ceremonies {

// Reads the entry that holds the credential of the settings' consumer alone.
Task<Outcome> retrieveCredential(QMTSettings settings, Trace trace);

}  // namespace qmt::ceremonies
