#include "payload/directories.h"

#include <cstdlib>

#include "common/fatal.h"
#include "common/run_paths.h"
#include "common/text.h"
#include "pathspec/expand.h"
#include "platform/platform.h"

DirectoryMemo directoryMemo;

// Adds a heap copy of path to the memo while it has room; a copy that cannot be allocated is
// simply not remembered, which costs one more system call later and nothing else.
static void rememberDirectory(const char16_t *path) {
  if (directoryMemo.count >= directoryMemoCapacity) return;
  const uint64_t units = textLength(path) + 1;
  char16_t *copy = static_cast<char16_t *>(malloc(units * sizeof(char16_t)));
  if (copy == nullptr) return;
  for (uint64_t i = 0; i < units; ++i) copy[i] = path[i];
  directoryMemo.entries[directoryMemo.count++] = copy;
}

// The profile folder is taken to exist and must never be created, so it seeds the memo.
static void seedDirectoryMemo() {
  char16_t home[pathCapacity] = {0};
  if (!expandPathSpec(home, u"{HOME}", pathCapacity)) fatalExpandError(u"{HOME}");
  rememberDirectory(home);
  // A failed allocation above would leave the memo unseeded and the profile folder unprotected.
  if (directoryMemo.count == 0) fatalMemoryError();
}

bool createDirectoryMemoized(const char16_t *path) {
  if (directoryMemo.count == 0) seedDirectoryMemo();
  for (int32_t i = 0; i < directoryMemo.count; ++i) {
    if (textsEqual(directoryMemo.entries[i], path)) return true;
  }
  if (isDriveDesignator(path)) return true;
  const bool exists = createDirectory(path) != DirectoryResult::failed;
  if (exists) rememberDirectory(path);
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
