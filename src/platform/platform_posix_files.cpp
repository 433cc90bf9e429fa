// POSIX: the file and directory operations of unpacking, behaving as the launcher expects of the
// Windows calls. Share modes have no POSIX meaning. Every descriptor is close-on-exec, so the child
// inherits none of them.
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_anchor.h"
#include "platform/posix_text.h"

// FileHandle carries the descriptor plus one, so descriptor 0 is not mistaken for "nothing open".
static FileHandle handleOf(int descriptor) {
  return reinterpret_cast<FileHandle>(static_cast<intptr_t>(descriptor) + 1);
}

static int descriptorOf(FileHandle file) { return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1); }

// Opens path below the anchored folder from its descriptor; no link is followed, neither on the
// way nor at the file itself.
static int openPath(AnchoredFolder folder, const char *path, int flags, mode_t mode) {
  AnchoredPath anchored;
  if (!resolveBelowAnchor(folder, path, &anchored)) return -1;
  const int descriptor = openat(anchored.parent, anchored.leaf, flags | O_NOFOLLOW, mode);
  const int error = errno;
  releaseAnchoredPath(anchored);
  errno = error;
  return descriptor;
}

FileHandle openExistingFileForReading(AnchoredFolder folder, const char16_t *path) {
  char narrow[systemPathBytes];
  if (!pathToSystemBytes(path, narrow)) return nullptr;
  // Non-blocking so a FIFO of that name cannot stall the run; only regular files count, as
  // CreateFileW refuses a directory.
  const int descriptor = openPath(folder, narrow, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (descriptor < 0) return nullptr;
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return nullptr;
  }
  return handleOf(descriptor);
}

uint64_t fileSize(FileHandle file) {
  struct stat status;
  if (fstat(descriptorOf(file), &status) != 0 || status.st_size < 0) return fileSizeUnknown;
  return static_cast<uint64_t>(status.st_size);
}

void preparePages(void *start, uint64_t length) {
  // A fault costs a trap each time, several microseconds on a virtual machine; populating a range
  // costs one system call (Linux 5.14 and later; older systems refuse it and the faults follow).
  constexpr int populateWrite = 23;  // MADV_POPULATE_WRITE, absent from older headers
  madvise(start, static_cast<size_t>(length), populateWrite);
}

uint32_t readFileAt(FileHandle file, uint64_t offset, void *buffer, uint32_t count) {
  // pread may return less than asked before the end (a signal, a large request): read on.
  uint32_t done = 0;
  while (done < count) {
    const ssize_t got = pread(descriptorOf(file), static_cast<char *>(buffer) + done, count - done,
                              static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

FileHandle createOutputFile(AnchoredFolder folder, const char16_t *path) {
  char narrow[systemPathBytes];
  if (!pathToSystemBytes(path, narrow)) return nullptr;
  // 0755 less the umask: the unpacked child program must be executable, and no one else may change
  // what this user will run. Non-blocking so a FIFO without a reader fails instead of stalling;
  // regular files ignore the flag.
  const int descriptor = openPath(folder, narrow, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0755);
  return descriptor < 0 ? nullptr : handleOf(descriptor);
}

// Writes all count bytes, at offset when positioned (else at the file's position): WriteFile on a
// disk file writes everything or fails, while write() and pwrite() may stop short.
static bool writeWhole(FileHandle file, const void *data, uint32_t count, bool positioned, uint64_t offset) {
  const char *next = static_cast<const char *>(data);
  while (count > 0) {
    const ssize_t written = positioned ? pwrite(descriptorOf(file), next, count, static_cast<off_t>(offset))
                                       : write(descriptorOf(file), next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    next += written;
    offset += static_cast<uint64_t>(written);
    count -= static_cast<uint32_t>(written);
  }
  return true;
}

bool writeToFile(FileHandle file, const void *data, uint32_t count) { return writeWhole(file, data, count, false, 0); }

bool writeToFileAt(FileHandle file, uint64_t offset, const void *data, uint32_t count) {
  return writeWhole(file, data, count, true, offset);
}

void closeFile(FileHandle file) { close(descriptorOf(file)); }

DirectoryResult createDirectory(AnchoredFolder folder, const char16_t *path) {
  char narrow[systemPathBytes];
  if (!pathToSystemBytes(path, narrow)) return DirectoryResult::failed;
  if (isAnchorPath(folder, narrow)) return DirectoryResult::alreadyExists;
  // Owner-only: nobody else may open the folder, so nobody else can hold its lock either.
  AnchoredPath anchored;
  if (!resolveBelowAnchor(folder, narrow, &anchored)) return DirectoryResult::failed;
  const int made = mkdirat(anchored.parent, anchored.leaf, 0700);
  const int error = errno;
  releaseAnchoredPath(anchored);
  errno = error;
  if (made == 0) return DirectoryResult::created;
  return errno == EEXIST ? DirectoryResult::alreadyExists : DirectoryResult::failed;
}
