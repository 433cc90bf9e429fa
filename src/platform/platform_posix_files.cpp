// POSIX: the file and directory operations of unpacking, behaving as the launcher expects of the
// Windows calls. Share modes have no POSIX meaning. Every descriptor is close-on-exec, so the child
// inherits none of them.
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_text.h"

// FileHandle carries the descriptor plus one, so descriptor 0 is not mistaken for "nothing open".
static FileHandle handleOf(int descriptor) {
  return reinterpret_cast<FileHandle>(static_cast<intptr_t>(descriptor) + 1);
}

static int descriptorOf(FileHandle file) { return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1); }

static bool narrowPath(const char16_t *path, std::string *out) {
  if (textToSystemBytes(path, out)) return true;
  errno = EILSEQ;
  return false;
}

FileHandle openExistingFileForReading(const char16_t *path) {
  std::string narrow;
  if (!narrowPath(path, &narrow)) return nullptr;
  // Non-blocking so a FIFO of that name cannot stall the run; only regular files count, as
  // CreateFileW refuses a directory.
  const int descriptor = open(narrow.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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

FileHandle createOutputFile(const char16_t *path) {
  std::string narrow;
  if (!narrowPath(path, &narrow)) return nullptr;
  // 0777 less the umask: the unpacked child program must be executable. Non-blocking so a FIFO
  // without a reader fails instead of stalling; regular files ignore the flag.
  const int descriptor = open(narrow.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0777);
  return descriptor < 0 ? nullptr : handleOf(descriptor);
}

bool writeToFile(FileHandle file, const void *data, uint32_t count) {
  // WriteFile on a disk file writes everything or fails; write() may stop short.
  const char *next = static_cast<const char *>(data);
  while (count > 0) {
    const ssize_t written = write(descriptorOf(file), next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    next += written;
    count -= static_cast<uint32_t>(written);
  }
  return true;
}

void closeFile(FileHandle file) { close(descriptorOf(file)); }

DirectoryResult createDirectory(const char16_t *path) {
  std::string narrow;
  if (!narrowPath(path, &narrow)) return DirectoryResult::failed;
  if (mkdir(narrow.c_str(), 0777) == 0) return DirectoryResult::created;
  return errno == EEXIST ? DirectoryResult::alreadyExists : DirectoryResult::failed;
}
