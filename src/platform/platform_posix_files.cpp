// POSIX: the file and directory operations of unpacking, behaving as the launcher expects of the
// Windows calls. Share modes have no POSIX meaning. Every descriptor is close-on-exec, so the child
// inherits none of them.
#include <atomic>
#include <cerrno>
#include <csignal>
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

// Two launchers may unpack into one folder: while this one measures a file through a mapping,
// another may truncate it, and reading a mapped page past the new end raises SIGBUS. While a view
// is mapped, such a fault maps a page of zeros in its place instead, so the measurement merely
// differs and the file is written again. Views are measured on several threads at once, so each
// view holds a slot of its own; the handler, which runs on the faulting thread, looks through
// them all. A slot is published before its view is read and cleared only after it is unmapped.
constexpr unsigned guardSlotCount = 32;
struct GuardSlot {
  std::atomic<bool> used;
  std::atomic<uintptr_t> start;
  std::atomic<uintptr_t> end;
};
static GuardSlot guardSlots[guardSlotCount];
static uintptr_t pageSize = 0;

static void replaceVanishedPage(int, siginfo_t *info, void *) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardSlot &slot : guardSlots) {
    if (address >= slot.start.load(std::memory_order_relaxed) && address < slot.end.load(std::memory_order_relaxed)) {
      void *page = reinterpret_cast<void *>(address & ~(pageSize - 1));
      if (mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) return;
      break;
    }
  }
  // Not a vanished page of a view: the fault repeats with the default action, which ends the process.
  signal(SIGBUS, SIG_DFL);
}

static bool installViewGuard() {
  pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action = {};
  action.sa_sigaction = replaceVanishedPage;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGBUS, &action, nullptr) == 0;
}

static bool guardViews() {
  // Installed once, by whichever thread maps the first view.
  static const bool installed = installViewGuard();
  return installed;
}

// Returns a free slot, now taken, or null when every slot is in use.
static GuardSlot *takeGuardSlot() {
  for (GuardSlot &slot : guardSlots) {
    if (!slot.used.exchange(true, std::memory_order_acquire)) return &slot;
  }
  return nullptr;
}

const unsigned char *mapFileView(FileHandle file, void **mapping, uint64_t *length) {
  *mapping = nullptr;
  *length = 0;
  struct stat status;
  if (fstat(descriptorOf(file), &status) != 0 || status.st_size <= 0 || !guardViews()) return nullptr;
  const size_t size = static_cast<size_t>(status.st_size);
  GuardSlot *slot = takeGuardSlot();
  if (slot == nullptr) return nullptr;
  void *view = mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptorOf(file), 0);
  if (view == MAP_FAILED) {
    slot->used.store(false, std::memory_order_release);
    return nullptr;
  }
  slot->start.store(reinterpret_cast<uintptr_t>(view), std::memory_order_relaxed);
  slot->end.store(reinterpret_cast<uintptr_t>(view) + size, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  *mapping = slot;
  *length = size;
  return static_cast<const unsigned char *>(view);
}

void unmapFileView(const unsigned char *view, void *mapping) {
  GuardSlot *slot = static_cast<GuardSlot *>(mapping);
  const uintptr_t start = slot->start.load(std::memory_order_relaxed);
  munmap(const_cast<unsigned char *>(view), static_cast<size_t>(slot->end.load(std::memory_order_relaxed) - start));
  slot->start.store(0, std::memory_order_relaxed);
  slot->end.store(0, std::memory_order_relaxed);
  slot->used.store(false, std::memory_order_release);
}

void releaseViewPages(const unsigned char *start, uint64_t length) {
  // A shared read-only mapping that is never written: the pages go, the page cache keeps the file.
  madvise(const_cast<unsigned char *>(start), static_cast<size_t>(length), MADV_DONTNEED);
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

bool writeToFileAt(FileHandle file, uint64_t offset, const void *data, uint32_t count) {
  const char *next = static_cast<const char *>(data);
  while (count > 0) {
    const ssize_t written = pwrite(descriptorOf(file), next, count, static_cast<off_t>(offset));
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

void closeFile(FileHandle file) { close(descriptorOf(file)); }

DirectoryResult createDirectory(const char16_t *path) {
  std::string narrow;
  if (!narrowPath(path, &narrow)) return DirectoryResult::failed;
  if (mkdir(narrow.c_str(), 0777) == 0) return DirectoryResult::created;
  return errno == EEXIST ? DirectoryResult::alreadyExists : DirectoryResult::failed;
}
