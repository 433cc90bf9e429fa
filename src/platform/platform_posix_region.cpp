// POSIX: the payload region of the launcher's own file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "data/appended_region.h"
#include "data/launcher_region.h"
#include "platform/platform.h"

// The placeholder linked into a stub; weak, so images without one (the tests') still link.
extern "C" const unsigned char __start_zqvpay[] __attribute__((weak));
extern "C" const unsigned char __stop_zqvpay[] __attribute__((weak));

// Maps the region the trailer at the file's end names: absent when the file is only its ELF
// content, damaged when more follows but no trailer names a region between that content and itself.
static RegionSearch mapAppendedRegion(int file, const unsigned char **bytes, uint64_t *length) {
  struct stat status;
  if (fstat(file, &status) != 0 || status.st_size <= 0) return RegionSearch::absent;
  const uint64_t fileSize = static_cast<uint64_t>(status.st_size);
  // A private read-only mapping, like the image's own pages: released pages are read again from
  // the file, and closing the file right away keeps it out of the child. The whole file is mapped
  // so the ELF headers can be read where the rule needs them; only the pages read are loaded.
  void *view = mmap(nullptr, static_cast<size_t>(fileSize), PROT_READ, MAP_PRIVATE, file, 0);
  if (view == MAP_FAILED) return RegionSearch::absent;
  const unsigned char *whole = static_cast<const unsigned char *>(view);
  uint64_t offset = 0;
  uint64_t regionLength = 0;
  const AppendedRegion found = findAppendedRegion(whole, fileSize, &offset, &regionLength);
  if (found != AppendedRegion::found) {
    // A finished launcher whose trailer was damaged is not its stub: its placeholder is not used.
    const bool appended = found == AppendedRegion::damaged || elfContentEnd(whole, fileSize) != fileSize;
    munmap(view, static_cast<size_t>(fileSize));
    return appended ? RegionSearch::damaged : RegionSearch::absent;
  }
  *bytes = whole + offset;
  *length = regionLength;
  return RegionSearch::found;
}

RegionSearch ownPayloadRegion(const unsigned char **bytes, uint64_t *length) {
  const int file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (file >= 0) {
    const RegionSearch appended = mapAppendedRegion(file, bytes, length);
    close(file);
    if (appended != RegionSearch::absent) return appended;
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(__start_zqvpay);
  const uintptr_t stop = reinterpret_cast<uintptr_t>(__stop_zqvpay);
  if (start == 0 || stop <= start) return RegionSearch::absent;
  *bytes = __start_zqvpay;
  *length = stop - start;
  return RegionSearch::found;
}
