#include "payload/directories.h"

#include "common/fatal.h"
#include "common/run_paths.h"
#include "common/text.h"
#include "pathspec/expand.h"
#include "platform/platform.h"

PathSet directoryMemo;

void forgetDirectoryMemo() { clearPathSet(directoryMemo); }

// The profile folder is taken to exist and must never be created, so it seeds the memo.
static void seedDirectoryMemo() {
  char16_t home[pathCapacity] = {0};
  if (!expandPathSpec(home, u"{HOME}", pathCapacity)) fatalExpandError(u"{HOME}");
  // A memo left unseeded would leave the profile folder unprotected.
  if (!addToPathSet(directoryMemo, home)) fatalMemoryError();
}

bool createDirectoryMemoized(const char16_t *path) {
  if (directoryMemo.count == 0) seedDirectoryMemo();
  if (pathSetContains(directoryMemo, path)) return true;
  if (isDriveDesignator(path)) return true;
  const bool exists = createDirectory(targetAnchor, path) != DirectoryResult::failed;
  // A folder that cannot be remembered for want of memory costs one more system call later.
  if (exists) addToPathSet(directoryMemo, path);
  return exists;
}

bool createParentDirectories(const char16_t *path) {
  char16_t parent[pathCapacity];
  copyText(parent, pathCapacity, path);
  // The first unit is never a separator here: "\x" and "/x" have no parent to create.
  uint64_t cut = 0;
  for (uint64_t i = textLength(parent); i > 1; --i) {
    if (parent[i - 1] == pathSeparator) {
      cut = i - 1;
      break;
    }
  }
  if (cut == 0) return true;
  parent[cut] = 0;
  return createDirectoryAndParents(parent);
}

bool createDirectoryAndParents(const char16_t *path) {
  if (createDirectoryMemoized(path)) return true;
  createParentDirectories(path);
  return createDirectoryMemoized(path);
}
