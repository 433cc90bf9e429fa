#include "platform/posix_lasting.h"

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace {

constexpr size_t lastingAreaBytes = 64 * 1024;
constexpr size_t lastingAlignment = alignof(max_align_t);

alignas(pageBufferAlignment) unsigned char lastingArea[lastingAreaBytes];
std::atomic<size_t> lastingUsed{0};

}  // namespace

void *takeLastingBlock(size_t bytes) {
  if (bytes > lastingAreaBytes) return nullptr;
  const size_t rounded = (bytes + lastingAlignment - 1) / lastingAlignment * lastingAlignment;
  size_t at = lastingUsed.load(std::memory_order_relaxed);
  do {
    // A failed exchange loads the current offset into at, so the room is checked again before each
    // retry.
    if (rounded > lastingAreaBytes - at) return nullptr;
  } while (!lastingUsed.compare_exchange_weak(at, at + rounded, std::memory_order_relaxed));
  return lastingArea + at;
}

bool isLastingBlock(const void *block) {
  const auto at = reinterpret_cast<uintptr_t>(block);
  const auto start = reinterpret_cast<uintptr_t>(lastingArea);
  return at >= start && at - start < lastingAreaBytes;
}
