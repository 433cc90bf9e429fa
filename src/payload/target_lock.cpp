#include "payload/target_lock.h"

#include "common/run_paths.h"
#include "payload/directories.h"
#include "payload/temporary_files.h"

DirectoryLock lockTargetDirectory() {
  DirectoryLock lock = lockDirectory(targetDirectory);
  if (lock == nullptr) {
    // A first start: the folder does not exist yet. It would be made for the first file anyway.
    if (!createDirectoryMemoized(targetDirectory)) {
      createParentDirectories(targetDirectory);
      if (!createDirectoryMemoized(targetDirectory)) return nullptr;
    }
    lock = lockDirectory(targetDirectory);
    if (lock == nullptr) return nullptr;
  }
  removeLeftoverTemporaries(targetDirectory);
  return lock;
}

void unlockTargetDirectory(DirectoryLock lock) { unlockDirectory(lock); }
