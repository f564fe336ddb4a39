// Removing everything that the library keeps on a device.
#pragma once

#include <qmt/QMTSettings.h>

#include "client/foundation/Result.h"

namespace qmt {

// Deletes every user's stores, keys, credential markers, records and identity mappings, and last
// the installation id, so that nothing of the library is left behind. Storage whose file cannot
// be opened at all is first moved aside whole, and the reset goes on in new storage. Whatever
// cannot be deleted is left with the installation id, and the call fails with 104; it may be
// tried again.
Result<> eraseLocalData(const QMTSettings& settings);

}  // namespace qmt
