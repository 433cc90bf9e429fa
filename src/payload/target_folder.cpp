#include "payload/target_folder.h"

#include "common/fatal.h"
#include "common/run_paths.h"
#include "payload/directories.h"
#include "platform/platform.h"

static bool anchored = false;

bool isTargetDirectoryAnchored() { return anchored; }

void trustTargetDirectory() {
  switch (anchorDirectory(targetDirectory)) {
    case DirectoryTrust::trusted:
      anchored = true;
      return;
    case DirectoryTrust::missing:
      return;
    case DirectoryTrust::ownedByAnother:
      fatalUnsafeTargetError(targetDirectory, "owned by another user");
    case DirectoryTrust::writableByOthers:
      fatalUnsafeTargetError(targetDirectory, "writable by others");
  }
}

void createTrustedTargetDirectory() {
  if (anchored) return;
  // Whoever made the folder meanwhile (this launcher just now, or another user a moment before),
  // it is checked before anything is written into it. A folder that cannot be made stays missing,
  // and the first file then fails to open as it always did.
  createDirectoryAndParents(targetDirectory);
  trustTargetDirectory();
}

void forgetTargetDirectoryTrust() {
  forgetDirectoryAnchor();
  anchored = false;
}
