// One unpacker at a time per target directory.
#pragma once

#include "platform/platform.h"

// Waits for and takes the lock of targetDirectory (creating the folder when it is missing), then
// deletes the temporaries that killed launchers left below it. Returns the lock, or null when none
// can be had: the run then goes on unlocked, as launchers always did, and deletes nothing.
DirectoryLock lockTargetDirectory();

// Releases the lock; null does nothing.
void unlockTargetDirectory(DirectoryLock lock);
