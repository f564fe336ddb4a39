// The folder that holds all of a device's data. Its permissions are what guards the keys.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include <qmt/platform/Queue.h>

#include "base/fallible.h"

namespace qmt::platform {

// The application's folder under the user's data directory; empty when the user has no home.
std::filesystem::path defaultDeviceFolder(std::string_view bundleId);

// "cannot `action` `path`: " and the reason that errno gives, which must still be the failed
// call's.
std::unexpected<std::string> systemFailure(std::string_view action,
                                           const std::filesystem::path& path);

// Makes sure that the file and its folder exist and are open to this user alone. Refuses a folder
// that is someone else's or shared, like /tmp. A missing file is written by `fill` under another
// name and then moved into place, so it is never seen half made, and an empty one is damage.
// Meanwhile it holds a lock on the folder, and fails when another process has held that for ten
// seconds on `clock`.
Fallible<> preparePrivateFile(const std::filesystem::path& file, Clock& clock,
                              const std::function<Fallible<>(const std::filesystem::path&)>& fill);

// Renames the file, and the journal beside it, to names that no file has yet: the file's own name,
// `label` and, where either name is taken, a number. When the journal cannot be moved, the file
// goes back beside it. Holds the folder's lock meanwhile, as above. Gives the file's new name.
Fallible<std::filesystem::path> moveAside(const std::filesystem::path& file, std::string_view label,
                                          Clock& clock);

}  // namespace qmt::platform
