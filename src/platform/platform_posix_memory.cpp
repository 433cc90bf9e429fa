// POSIX: large buffers in anonymous mappings, advised onto transparent huge pages.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"

namespace {

constexpr uint64_t hugePageSize = uint64_t{2} << 20;

}  // namespace

// Whole small pages for size bytes. Asked on every call: a cached value would need a guarded
// static, which only the C++ runtime provides, and the C library answers from memory.
static uint64_t pagesFor(uint64_t size) {
  const uint64_t pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return (size + pageSize - 1) / pageSize * pageSize;
}

void *allocateLargeMemory(uint64_t size) {
  const uint64_t length = pagesFor(size == 0 ? 1 : size);
  // Below one huge page the advice would only make a small buffer cost a whole huge page.
  if (length < hugePageSize) {
    void *memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
  }
  // Huge pages are only given to aligned ranges: map one huge page more and cut the mapping to
  // start on a boundary. Its tail, short of a whole huge page, stays on small pages, so the
  // buffer never costs more than it uses.
  void *mapped = mmap(nullptr, length + hugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + hugePageSize - 1) / hugePageSize * hugePageSize;
  if (aligned > start) munmap(mapped, aligned - start);
  const uintptr_t end = start + length + hugePageSize;
  if (end > aligned + length) munmap(reinterpret_cast<void *>(aligned + length), end - aligned - length);
  // A system without transparent huge pages refuses the advice; the memory works all the same.
  madvise(reinterpret_cast<void *>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void *>(aligned);
}

void releaseLargeMemory(void *memory, uint64_t size) {
  if (memory != nullptr) munmap(memory, pagesFor(size == 0 ? 1 : size));
}
