// POSIX: one unpacker per folder (flock on the folder itself) and files replaced whole (rename),
// plus the directory listing that finds what a killed unpacker left behind.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_anchor.h"
#include "platform/posix_text.h"

// How long a lock is waited for in a folder that other users may open, and so may lock: beyond it
// the run goes on unlocked, which costs at most work done twice.
static constexpr int64_t openFolderLockWaitMilliseconds = 10000;

static int64_t monotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Takes the exclusive lock: without a limit in a folder only its owner can open, where only this
// user's launchers can hold it; for a bounded time in one that others can open.
static bool takeFolderLock(int descriptor) {
  struct stat status;
  const bool othersMayOpen = fstat(descriptor, &status) != 0 || (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
  const int64_t deadline = monotonicMilliseconds() + openFolderLockWaitMilliseconds;
  for (;;) {
    if (flock(descriptor, othersMayOpen ? LOCK_EX | LOCK_NB : LOCK_EX) == 0) return true;
    if (errno == EINTR) continue;
    if (!othersMayOpen || errno != EWOULDBLOCK || monotonicMilliseconds() >= deadline) return false;
    const timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// A lock carries the descriptor plus one, so descriptor 0 is not mistaken for "no lock".
DirectoryLock lockDirectory(AnchoredFolder folder) {
  // The folder itself carries the lock: no lock file among the application's files, and every
  // name of the folder (links, bind mounts) leads to the same lock. Close-on-exec, so no child
  // ever inherits it.
  const int descriptor = reopenAnchor(folder);
  if (descriptor < 0) return nullptr;
  if (takeFolderLock(descriptor)) return reinterpret_cast<DirectoryLock>(static_cast<intptr_t>(descriptor) + 1);
  // A file system that keeps no locks, or a holder that does not let go: the run goes on unlocked.
  close(descriptor);
  return nullptr;
}

void unlockDirectory(DirectoryLock lock) {
  if (lock == nullptr) return;
  // Closing the only descriptor of the open folder releases its lock.
  close(static_cast<int>(reinterpret_cast<intptr_t>(lock) - 1));
}

bool replaceFile(AnchoredFolder folder, const char16_t *from, const char16_t *to) {
  char narrowFrom[systemPathBytes];
  char narrowTo[systemPathBytes];
  if (!pathToSystemBytes(from, narrowFrom) || !pathToSystemBytes(to, narrowTo)) return false;
  AnchoredPath source, destination;
  if (!resolveBelowAnchor(folder, narrowFrom, &source)) return false;
  // A temporary lies beside its file: the way to the one folder serves both names.
  const char *fromCut = strrchr(narrowFrom, '/');
  const char *toCut = strrchr(narrowTo, '/');
  const bool besideIt = fromCut != nullptr && toCut != nullptr && fromCut - narrowFrom == toCut - narrowTo &&
                        memcmp(narrowFrom, narrowTo, static_cast<size_t>(fromCut - narrowFrom)) == 0 &&
                        strcmp(toCut + 1, ".") != 0 && strcmp(toCut + 1, "..") != 0 && toCut[1] != 0;
  if (besideIt) destination = {source.parent, false, toCut + 1};
  const bool toWay = besideIt || resolveBelowAnchor(folder, narrowTo, &destination);
  // A link in the new file's place is replaced itself; whatever it points to stays untouched.
  const bool replaced = toWay && renameat(source.parent, source.leaf, destination.parent, destination.leaf) == 0;
  const int error = errno;
  releaseAnchoredPath(source);
  if (toWay) releaseAnchoredPath(destination);
  errno = error;
  return replaced;
}

bool removeFile(AnchoredFolder folder, const char16_t *path) {
  char narrow[systemPathBytes];
  if (!pathToSystemBytes(path, narrow)) return false;
  AnchoredPath anchored;
  if (!resolveBelowAnchor(folder, narrow, &anchored)) return false;
  const bool removed = unlinkat(anchored.parent, anchored.leaf, 0) == 0;
  releaseAnchoredPath(anchored);
  return removed;
}

DirectoryListing openDirectoryListing(AnchoredFolder folder, const char16_t *directory) {
  char narrow[systemPathBytes];
  if (!pathToSystemBytes(directory, narrow)) return nullptr;
  const int descriptor = openAnchoredFolder(folder, narrow);
  if (descriptor < 0) return nullptr;
  DIR *listing = fdopendir(descriptor);
  if (listing == nullptr) close(descriptor);
  return listing;
}

bool readDirectoryListing(DirectoryListing listing, char16_t *name, uint32_t capacity, bool *isDirectory) {
  DIR *list = static_cast<DIR *>(listing);
  for (;;) {
    const dirent *entry = readdir(list);
    if (entry == nullptr) return false;
    const char *text = entry->d_name;
    if (text[0] == '.' && (text[1] == 0 || (text[1] == '.' && text[2] == 0))) continue;
    const uint32_t length = copySystemBytesToBuffer(text, name, capacity);
    if (length == 0 || length >= capacity) continue;
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems leave the type out; lstat never follows a link.
      struct stat status;
      *isDirectory = fstatat(dirfd(list), text, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
    } else {
      *isDirectory = entry->d_type == DT_DIR;
    }
    return true;
  }
}

void closeDirectoryListing(DirectoryListing listing) { closedir(static_cast<DIR *>(listing)); }

bool isProcessRunning(uint32_t id) {
  if (id == 0 || id > static_cast<uint32_t>(INT32_MAX)) return false;
  // A process of another user answers EPERM: it runs all the same.
  return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}
