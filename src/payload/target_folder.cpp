#include "payload/target_folder.h"

#include "common/fatal.h"
#include "common/run_paths.h"
#include "common/text.h"
#include "pathspec/expand.h"
#include "platform/platform.h"

bool isTargetDirectoryAnchored() { return targetAnchor != nullptr; }

// Checks the whole way to the target folder; a refusal ends the run naming the folder that failed.
// Missing leaves nothing anchored: nothing in the folder can be reached then, so a start that is
// about to write fails at its first file, as where a folder cannot be made.
static void anchorTargetDirectory(bool create, const char16_t *unmade) {
  // Empty until a refusal names the folder there, and a refusal ends the run.
  alignas(pageBufferAlignment) static char16_t failedFolder[pathCapacity];
  switch (anchorDirectory(targetDirectory, create, unmade, &targetAnchor, failedFolder, pathCapacity)) {
    case DirectoryTrust::trusted:
    case DirectoryTrust::missing:
      return;
    case DirectoryTrust::ownedByAnother:
      fatalUnsafeTargetError(targetDirectory, failedFolder, "owned by another user");
    case DirectoryTrust::writableByOthers:
      fatalUnsafeTargetError(targetDirectory, failedFolder, "writable by others");
    case DirectoryTrust::notAFolder:
      fatalUnsafeTargetError(targetDirectory, failedFolder, "not a folder");
  }
}

void trustTargetDirectory() { anchorTargetDirectory(false, nullptr); }

void createTrustedTargetDirectory() {
  if (targetAnchor != nullptr) return;
  // A launcher never makes the profile folder, as directory creation never does: a missing one is
  // walked like any other folder and stays missing.
  alignas(pageBufferAlignment) static char16_t home[pathCapacity];
  if (!expandPathSpec(home, u"{HOME}", pathCapacity)) fatalExpandError(u"{HOME}");
  // Whoever made a folder on the way meanwhile (this launcher just now, or another user a moment
  // before), it is checked before anything is written into it.
  anchorTargetDirectory(true, home);
}

void forgetTargetDirectoryTrust() {
  forgetDirectoryAnchor();
  targetAnchor = nullptr;
}
