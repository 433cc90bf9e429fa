#include "payload/target_folder.h"

#include "common/fatal.h"
#include "common/run_paths.h"
#include "common/text.h"
#include "pathspec/expand.h"
#include "platform/platform.h"

static bool anchored = false;

bool isTargetDirectoryAnchored() { return anchored; }

// Checks the whole way to the target folder; a refusal ends the run naming the folder that failed.
static void anchorTargetDirectory(bool create) {
  // Empty until a refusal names the folder there, and a refusal ends the run.
  alignas(pageBufferAlignment) static char16_t failedFolder[pathCapacity];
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

// True when the target folder lies in the user's profile folder (or is it) and that folder does
// not exist: a launcher never makes the profile folder, as directory creation never does.
static bool liesInMissingProfileFolder() {
  alignas(pageBufferAlignment) static char16_t home[pathCapacity];
  if (!expandPathSpec(home, u"{HOME}", pathCapacity)) fatalExpandError(u"{HOME}");
  uint64_t length = textLength(home);
  while (length > 1 && home[length - 1] == pathSeparator) home[--length] = 0;
  if (length == 0) return false;
  for (uint64_t i = 0; i < length; ++i) {
    if (targetDirectory[i] != home[i]) return false;
  }
  if (targetDirectory[length] != 0 && targetDirectory[length] != pathSeparator) return false;
  const bool missing = anchorDirectory(home, false, nullptr, 0) == DirectoryTrust::missing;
  forgetDirectoryAnchor();
  return missing;
}

void createTrustedTargetDirectory() {
  if (anchored || liesInMissingProfileFolder()) return;
  // Whoever made a folder on the way meanwhile (this launcher just now, or another user a moment
  // before), it is checked before anything is written into it. A folder that cannot be made stays
  // missing, and the first file then fails to open as it always did.
  anchorTargetDirectory(true);
}

void forgetTargetDirectoryTrust() {
  forgetDirectoryAnchor();
  anchored = false;
}
