#include "payload/target_lock.h"

#include "common/run_paths.h"
#include "payload/target_folder.h"
#include "platform/platform.h"

static DirectoryLock heldLock = nullptr;
static bool lockPutOff = false;

// The folder is not created for the lock: a run that writes nothing (a damaged block) must leave
// no folder behind.
static bool takeLock() {
  heldLock = lockDirectory(targetAnchor);
  return heldLock != nullptr;
}

// Only a folder that did not exist yet is worth a second try: one that exists and gave no lock
// (a file system without locks, a holder that never lets go) gives none later either.
void lockTargetDirectory() { lockPutOff = !takeLock() && !isTargetDirectoryAnchored(); }

bool lockCreatedTargetDirectory() {
  if (!lockPutOff) return false;
  lockPutOff = false;
  return takeLock();
}

void unlockTargetDirectory() {
  unlockDirectory(heldLock);
  heldLock = nullptr;
}
