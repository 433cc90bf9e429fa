// POSIX: one unpacker per folder (flock on the folder itself) and files replaced whole (rename),
// plus the directory listing that finds what a killed unpacker left behind.
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_text.h"

// A lock carries the descriptor plus one, so descriptor 0 is not mistaken for "no lock".
DirectoryLock lockDirectory(const char16_t *directory) {
  std::string narrow;
  if (!textToSystemBytes(directory, &narrow)) return nullptr;
  // The folder itself carries the lock: no lock file among the application's files, and every
  // name of the folder (links, bind mounts) leads to the same lock. Close-on-exec, so no child
  // ever inherits it.
  const int descriptor = open(narrow.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  for (;;) {
    if (flock(descriptor, LOCK_EX) == 0) {
      return reinterpret_cast<DirectoryLock>(static_cast<intptr_t>(descriptor) + 1);
    }
    if (errno != EINTR) break;
  }
  // A file system that keeps no locks: the run goes on unlocked.
  close(descriptor);
  return nullptr;
}

void unlockDirectory(DirectoryLock lock) {
  if (lock == nullptr) return;
  // Closing the only descriptor of the open folder releases its lock.
  close(static_cast<int>(reinterpret_cast<intptr_t>(lock) - 1));
}

bool replaceFile(const char16_t *from, const char16_t *to) {
  std::string narrowFrom;
  std::string narrowTo;
  if (!textToSystemBytes(from, &narrowFrom) || !textToSystemBytes(to, &narrowTo)) {
    errno = EILSEQ;
    return false;
  }
  return rename(narrowFrom.c_str(), narrowTo.c_str()) == 0;
}

bool removeFile(const char16_t *path) {
  std::string narrow;
  if (!textToSystemBytes(path, &narrow)) return false;
  return unlink(narrow.c_str()) == 0;
}

DirectoryListing openDirectoryListing(const char16_t *directory) {
  std::string narrow;
  if (!textToSystemBytes(directory, &narrow)) return nullptr;
  return opendir(narrow.c_str());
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
