// Gives every decoder context of the fuzz build buffers straight from mmap. A frame may ask for a
// 2^27-byte window, and the address sanitizer's poisoning of a heap block that size costs a tenth
// of a second per input, which would starve the fuzzer. libzstd is not instrumented, so nothing is
// lost by keeping its buffers out of the sanitizer's heap; the reader's own window stays on it.
// The definition below takes the place of the library's for the code linked into the fuzz targets;
// the decoder it returns has the same default parameters, the window limit among them.
#include <sys/mman.h>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "harness.h"

namespace {

uint64_t outstandingBlocks = 0;

void *mapAllocate(void *, size_t size) {
  void *block = mmap(nullptr, size + 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  *static_cast<size_t *>(block) = size + 16;
  ++outstandingBlocks;
  return static_cast<unsigned char *>(block) + 16;
}

void mapFree(void *, void *address) {
  if (address == nullptr) return;
  unsigned char *block = static_cast<unsigned char *>(address) - 16;
  munmap(block, *reinterpret_cast<size_t *>(block));
  --outstandingBlocks;
}

}  // namespace

// The sanitizer's leak check cannot see mmap, so the harness asks this after every input instead.
uint64_t outstandingDecoderBlocks() { return outstandingBlocks; }

extern "C" ZSTD_DCtx *ZSTD_createDCtx(void) {
  return ZSTD_createDCtx_advanced(ZSTD_customMem{mapAllocate, mapFree, nullptr});
}
