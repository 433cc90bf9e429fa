// Making the user's folders unavailable to launchers that a test starts, the way each system allows.
#pragma once

#include <string>

#include "process_runner.h"

// Makes the local application data folder unavailable to programs started with options (POSIX:
// HOME and XDG_CACHE_HOME removed; Windows: the folder's registry entry pointed below a regular
// file in scratchDirectory, which affects every program until unblockFolders). False when it fails.
bool blockCacheFolder(RunOptions &options, const std::string &scratchDirectory);

// Makes the profile folder unavailable to programs started with options; false where the system
// offers no way to do that for one program.
bool blockProfileFolder(RunOptions &options);

// Puts back whatever blockCacheFolder changed outside options; harmless when nothing was changed.
void unblockFolders();
