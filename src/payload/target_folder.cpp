#include "payload/target_folder.h"

#include "common/fatal.h"
#include "common/run_paths.h"
#include "platform/platform.h"

static bool anchored = false;

bool isTargetDirectoryAnchored() { return anchored; }

// Checks the whole way to the target folder; a refusal ends the run naming the folder that failed.
static void anchorTargetDirectory(bool create) {
  static char16_t failedFolder[pathCapacity];
  failedFolder[0] = 0;
  switch (anchorDirectory(targetDirectory, create, failedFolder, pathCapacity)) {
    case DirectoryTrust::trusted:
      anchored = true;
      return;
    case DirectoryTrust::missing:
      return;
    case DirectoryTrust::ownedByAnother:
      fatalUnsafeTargetError(targetDirectory, failedFolder, "owned by another user");
    case DirectoryTrust::writableByOthers:
      fatalUnsafeTargetError(targetDirectory, failedFolder, "writable by others");
  }
}

void trustTargetDirectory() { anchorTargetDirectory(false); }

void createTrustedTargetDirectory() {
  if (anchored) return;
  // Whoever made a folder on the way meanwhile (this launcher just now, or another user a moment
  // before), it is checked before anything is written into it. A folder that cannot be made stays
  // missing, and the first file then fails to open as it always did.
  anchorTargetDirectory(true);
}

void forgetTargetDirectoryTrust() {
  forgetDirectoryAnchor();
  anchored = false;
}
