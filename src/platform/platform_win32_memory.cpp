// Windows: large buffers from VirtualAlloc. Large pages need the right to lock pages in memory,
// which accounts do not hold by default, and enabling it would change the token the child
// inherits, so plain pages are used.
#include <windows.h>

#include "platform/platform.h"

void *allocateLargeMemory(uint64_t size) {
  if (size == 0) size = 1;
  return VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void releaseLargeMemory(void *memory, uint64_t) {
  if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}
