#include "payload/unpack_progress.h"

#include <atomic>

static std::atomic<uint64_t> doneBytes{0};
static uint64_t totalBytes = 0;

void beginUnpackProgress(uint64_t total) {
  totalBytes = total;
  doneBytes.store(0, std::memory_order_relaxed);
}

void addUnpackProgress(uint64_t bytes) { doneBytes.fetch_add(bytes, std::memory_order_relaxed); }

uint64_t unpackProgressDone() { return doneBytes.load(std::memory_order_relaxed); }

uint64_t unpackProgressTotal() { return totalBytes; }

void endUnpackProgress() {}
