// POSIX: the payload region of the launcher's own file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "data/launcher_region.h"
#include "platform/platform.h"

// The placeholder linked into a stub; weak, so images without one (the tests') still link.
extern "C" const unsigned char __start_zqvpay[] __attribute__((weak));
extern "C" const unsigned char __stop_zqvpay[] __attribute__((weak));

static uint64_t littleEndianAt(const unsigned char *bytes) {
  uint64_t value = 0;
  for (unsigned i = 8; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// Maps the region the trailer at the file's end names; false when there is no trailer or it
// names no region of the file.
static bool mapAppendedRegion(int file, const unsigned char **bytes, uint64_t *length) {
  struct stat status;
  if (fstat(file, &status) != 0 || status.st_size < static_cast<off_t>(regionTrailerSize)) return false;
  const uint64_t fileSize = static_cast<uint64_t>(status.st_size);
  unsigned char trailer[regionTrailerSize];
  if (pread(file, trailer, sizeof trailer, static_cast<off_t>(fileSize - regionTrailerSize)) !=
      static_cast<ssize_t>(sizeof trailer)) {
    return false;
  }
  if (memcmp(trailer + 16, regionTrailerSignature, sizeof regionTrailerSignature) != 0) return false;
  const uint64_t offset = littleEndianAt(trailer);
  const uint64_t regionLength = littleEndianAt(trailer + 8);
  const uint64_t available = fileSize - regionTrailerSize;
  if (offset % regionFileAlignment != 0 || regionLength == 0 || offset > available ||
      regionLength > available - offset) {
    return false;
  }
  // A private read-only mapping, like the image's own pages: released pages are read again from
  // the file, and closing the file right away keeps it out of the child.
  void *view = mmap(nullptr, static_cast<size_t>(regionLength), PROT_READ, MAP_PRIVATE, file, static_cast<off_t>(offset));
  if (view == MAP_FAILED) return false;
  *bytes = static_cast<const unsigned char *>(view);
  *length = regionLength;
  return true;
}

bool ownPayloadRegion(const unsigned char **bytes, uint64_t *length) {
  const int file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (file >= 0) {
    const bool mapped = mapAppendedRegion(file, bytes, length);
    close(file);
    if (mapped) return true;
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(__start_zqvpay);
  const uintptr_t stop = reinterpret_cast<uintptr_t>(__stop_zqvpay);
  if (start == 0 || stop <= start) return false;
  *bytes = __start_zqvpay;
  *length = stop - start;
  return true;
}
