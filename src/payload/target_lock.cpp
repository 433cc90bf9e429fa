#include "payload/target_lock.h"

#include "common/run_paths.h"
#include "platform/platform.h"

static DirectoryLock heldLock = nullptr;
static bool lockPutOff = false;

// The folder is not created for the lock: a run that writes nothing (a damaged block) must leave
// no folder behind.
static bool takeLock() {
  heldLock = lockDirectory(targetDirectory);
  return heldLock != nullptr;
}

void lockTargetDirectory() { lockPutOff = !takeLock(); }

bool lockCreatedTargetDirectory() {
  if (!lockPutOff) return false;
  lockPutOff = false;
  return takeLock();
}

void unlockTargetDirectory() {
  unlockDirectory(heldLock);
  heldLock = nullptr;
}
