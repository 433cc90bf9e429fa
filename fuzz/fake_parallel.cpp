// Fuzz-only stand-ins for what the unpacking in frames asks of the system besides files: threads,
// which this system never gives (the calling thread then takes every share, as the launcher does
// where a thread is refused, so a run is the same every time and the file layer needs no lock),
// and large memory, taken straight from mmap as the launcher takes it.
#include <sys/mman.h>

#include "harness.h"
#include "platform/platform.h"

ThreadHandle startThread(void (*)(void *), void *) { return nullptr; }

void joinThread(ThreadHandle thread) {
  if (thread != nullptr) harnessViolation("a thread joined that was never started");
}

void pauseThread() {}

// With no other thread, a wait could only last for ever: each one returns at once (a wait may
// return early), and a run that keeps waiting ends in the fuzzer's time limit.
void waitWhileWordIs(const void *, uint32_t) {}

void wakeWordWaiters(const void *) {}

uint32_t processorCount() { return 4; }

void *allocateLargeMemory(uint64_t size) {
  void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void releaseLargeMemory(void *memory, uint64_t size) {
  if (memory != nullptr) munmap(memory, size);
}
