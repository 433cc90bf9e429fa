#include "payload/unpack_progress.h"

#include <atomic>

#include "data/build_data.h"
#include "platform/platform.h"

static std::atomic<uint64_t> doneBytes{0};
static uint64_t totalBytes = 0;

// A start that is over within this time shows nothing; one that lasts longer shows its window.
static constexpr uint32_t windowDelayMilliseconds = 400;
// How often the window reads the count: often enough for a smooth bar, rare enough to cost nothing.
static constexpr uint32_t windowPollMilliseconds = 50;

static void readUnpackProgress(uint64_t *done, uint64_t *total) {
  *done = unpackProgressDone();
  *total = unpackProgressTotal();
}

void beginUnpackProgress(uint64_t total) {
  totalBytes = total;
  doneBytes.store(0, std::memory_order_relaxed);
  if (buildShowsProgressWindow && progressWindowPossible()) {
    showProgressWindowAfter(windowDelayMilliseconds, windowPollMilliseconds, buildProduct, u"Unpacking\u2026",
                            readUnpackProgress);
  }
}

void addUnpackProgress(uint64_t bytes) { doneBytes.fetch_add(bytes, std::memory_order_relaxed); }

uint64_t unpackProgressDone() { return doneBytes.load(std::memory_order_relaxed); }

uint64_t unpackProgressTotal() { return totalBytes; }

void endUnpackProgress() { closeProgressWindow(); }
