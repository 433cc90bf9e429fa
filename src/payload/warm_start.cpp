#include "payload/warm_start.h"

#include <atomic>

#include "common/run_paths.h"
#include "data/build_data.h"
#include "payload/safe_entry_names.h"
#include "payload/target_paths.h"
#include "payload/extract.h"
#include "payload/table_of_contents.h"
#include "platform/platform.h"

namespace {

// One measuring pass over a table, shared by its threads: each takes the next entry in turn, and
// all stop taking entries once one file differs.
struct WarmCheck {
  TableOfContents table;
  std::atomic<uint32_t> next;
  std::atomic<bool> differs;
};

WarmCheck warmCheck;

// Each thread composes its names and paths in buffers of its own, the name just before the path,
// so that a short name and path share one page of memory (each page costs a fault when first used).
struct ThreadTexts {
  char16_t name[entryNameCapacity];
  char16_t path[pathCapacity];
};
alignas(pageBufferAlignment) ThreadTexts threadTexts[warmStartThreadsMax];

void checkEntries(void *slot) {
  const uintptr_t own = reinterpret_cast<uintptr_t>(slot);
  char16_t *name = threadTexts[own].name;
  char16_t *path = threadTexts[own].path;
  while (!warmCheck.differs.load(std::memory_order_relaxed)) {
    const uint32_t index = warmCheck.next.fetch_add(1, std::memory_order_relaxed);
    if (index >= warmCheck.table.count) return;
    uint64_t size = 0;
    uint32_t crc = 0;
    readTableEntry(warmCheck.table, index, name, &size, &crc);
    // A path too long for its buffer, or a name that would leave the folder, ends the run on the
    // usual path; here it is only a difference.
    if (!isSafeEntryName(name) || !composeTargetPath(path, name) || !existingFileMatches(path, size, crc)) {
      warmCheck.differs.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

}  // namespace

bool checkFilesInPlaceOver(const unsigned char *table, uint64_t tableLength, const unsigned char *block,
                           uint64_t blockLength) {
  if (!openTableOfContents(table, tableLength, block, blockLength, &warmCheck.table)) return false;
  warmCheck.next.store(0);
  warmCheck.differs.store(false);
  uint32_t threads = processorCount();
  if (threads > warmStartThreadsMax) threads = warmStartThreadsMax;
  if (threads > warmCheck.table.count) threads = warmCheck.table.count;
  ThreadHandle helpers[warmStartThreadsMax] = {};
  // A helper the system refuses leaves its share to the others.
  for (uint32_t i = 1; i < threads; ++i) helpers[i] = startThread(checkEntries, reinterpret_cast<void *>(uintptr_t{i}));
  checkEntries(reinterpret_cast<void *>(uintptr_t{0}));
  for (uint32_t i = 1; i < threads; ++i) {
    if (helpers[i] != nullptr) joinThread(helpers[i]);
  }
  if (warmCheck.differs.load()) return false;
  // The child runs the first entry: its path is composed exactly as the stream's first record's.
  // Its composition fitted during the check, so it fits now.
  uint64_t size = 0;
  uint32_t crc = 0;
  readTableEntry(warmCheck.table, 0, threadTexts[0].name, &size, &crc);
  return composeTargetPath(childProgramPath, threadTexts[0].name);
}

bool checkFilesInPlace() {
  return checkFilesInPlaceOver(attachedTableOfContents, attachedTableLength, attachedDataBlock, attachedDataLength);
}

uint64_t attachedContentSize() {
  TableOfContents table;
  if (!openTableOfContents(attachedTableOfContents, attachedTableLength, attachedDataBlock, attachedDataLength, &table)) {
    return 0;
  }
  uint64_t total = 0;
  char16_t name[entryNameCapacity];
  for (uint32_t i = 0; i < table.count; ++i) {
    uint64_t size = 0;
    uint32_t crc = 0;
    readTableEntry(table, i, name, &size, &crc);
    total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
  }
  return total;
}
