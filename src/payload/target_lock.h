// One unpacker at a time per target directory.
#pragma once

// Waits for and takes the lock of targetDirectory. When no lock can be had (on a first start the
// folder may not exist yet, and nothing there can be measured), taking it is put off until
// lockCreatedTargetDirectory.
void lockTargetDirectory();

// Takes a lock that was put off, now that the first file's folders exist; true when it was taken
// now, so that what was measured before may have changed meanwhile. When it still cannot be had
// (a file system without locks), the run goes on unlocked, as launchers always did.
bool lockCreatedTargetDirectory();

// Releases the lock, if one is held.
void unlockTargetDirectory();
