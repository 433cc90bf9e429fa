#include "payload/warm_start.h"

#include <atomic>

#include "common/crc32.h"
#include "common/run_paths.h"
#include "data/build_data.h"
#include "payload/safe_entry_names.h"
#include "payload/target_paths.h"
#include "payload/symbolic_links.h"
#include "payload/extract.h"
#include "payload/table_of_contents.h"
#include "platform/platform.h"

namespace {

// A file larger than this is measured in pieces of this size, on several threads at once: a few
// large files would otherwise keep one thread each busy while the others have nothing to do.
constexpr uint64_t warmPieceBytes = uint64_t{64} << 20;
// The pieces one start holds (8 GiB of them); the files of a larger payload beyond them are
// measured whole, as smaller files are.
constexpr uint32_t warmPiecesMax = 128;

// A piece of a file measured apart from the rest; its CRC-32 is combined with the others' once
// every piece is measured.
struct WarmPiece {
  uint32_t entry;
  uint64_t offset;
  uint64_t length;
  uint32_t crc;
};

// One measuring pass over a table, shared by its threads: each takes the next item in turn (the
// pieces first, then the entries measured whole), and all stop taking items once one file differs.
struct WarmCheck {
  TableOfContents table;
  WarmPiece pieces[warmPiecesMax];
  uint32_t pieceCount;
  uint32_t piecedEnd;  // entries below this one that are larger than a piece are measured in pieces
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
alignas(pageBufferAlignment) ThreadTexts threadTexts[warmStartThreadsLargeMax];

bool isPieced(uint32_t index) {
  return index < warmCheck.piecedEnd && readTableEntrySize(warmCheck.table, index) > warmPieceBytes;
}

// Lays out the pieces of the large files, in entry order, as far as the pieces held allow; returns
// the bytes they cover.
uint64_t planPieces() {
  warmCheck.pieceCount = 0;
  warmCheck.piecedEnd = 0;
  uint64_t covered = 0;
  for (uint32_t index = 0; index < warmCheck.table.count; ++index) {
    const uint64_t size = readTableEntrySize(warmCheck.table, index);
    if (size <= warmPieceBytes) continue;
    const uint64_t count = (size + warmPieceBytes - 1) / warmPieceBytes;
    if (count > warmPiecesMax - warmCheck.pieceCount) break;
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t offset = k * warmPieceBytes;
      warmCheck.pieces[warmCheck.pieceCount++] = {index, offset, size - offset < warmPieceBytes ? size - offset : warmPieceBytes, 0};
    }
    warmCheck.piecedEnd = index + 1;
    covered += size;
  }
  return covered;
}

// Measures item (a piece, or an entry measured whole); false when its file differs.
bool measureItem(uint32_t item, char16_t *name, char16_t *path) {
  const uint32_t index = item < warmCheck.pieceCount ? warmCheck.pieces[item].entry : item - warmCheck.pieceCount;
  if (item >= warmCheck.pieceCount && isPieced(index)) return true;
  uint64_t size = 0;
  uint32_t crc = 0;
  readTableEntry(warmCheck.table, index, name, &size, &crc);
  // A path too long for its buffer, or a name that would leave the folder, ends the run on the
  // usual path; here it is only a difference.
  if (!isSafeEntryName(name) || !composeTargetPath(path, name)) return false;
  if (item >= warmCheck.pieceCount) {
    return existingEntryMatches(path, size, crc, isTableEntryLink(warmCheck.table, index));
  }
  WarmPiece &piece = warmCheck.pieces[item];
  return measureFilePiece(path, size, piece.offset, piece.length, &piece.crc);
}

void checkEntries(void *slot) {
  const uintptr_t own = reinterpret_cast<uintptr_t>(slot);
  const uint32_t items = warmCheck.pieceCount + warmCheck.table.count;
  while (!warmCheck.differs.load(std::memory_order_relaxed)) {
    const uint32_t item = warmCheck.next.fetch_add(1, std::memory_order_relaxed);
    if (item >= items) return;
    if (!measureItem(item, threadTexts[own].name, threadTexts[own].path)) {
      warmCheck.differs.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

// True when the pieces of every pieced file, measured and joined, give its stored CRC-32.
bool piecesMatch() {
  for (uint32_t k = 0; k < warmCheck.pieceCount;) {
    const uint32_t index = warmCheck.pieces[k].entry;
    uint32_t crc = 0;
    for (; k < warmCheck.pieceCount && warmCheck.pieces[k].entry == index; ++k) {
      crc = combineCrc32(crc, warmCheck.pieces[k].crc, warmCheck.pieces[k].length);
    }
    uint64_t size = 0;
    uint32_t stored = 0;
    readTableEntry(warmCheck.table, index, threadTexts[0].name, &size, &stored);
    if (!crcMatchesStored(crc, stored)) return false;
  }
  return true;
}

}  // namespace

bool checkFilesInPlaceOver(const unsigned char *table, uint64_t tableLength, const unsigned char *block,
                           uint64_t blockLength) {
  if (!openTableOfContents(table, tableLength, block, blockLength, &warmCheck.table)) return false;
  warmCheck.next.store(0);
  warmCheck.differs.store(false);
  // Large files in pieces read faster on more threads; small ones would pay more for the threads'
  // start than they save.
  const uint32_t cap = planPieces() > 0 ? warmStartThreadsLargeMax : warmStartThreadsMax;
  uint32_t threads = processorCount();
  if (threads > cap) threads = cap;
  if (threads > warmCheck.pieceCount + warmCheck.table.count) threads = warmCheck.pieceCount + warmCheck.table.count;
  ThreadHandle helpers[warmStartThreadsLargeMax] = {};
  // A helper the system refuses leaves its share to the others.
  for (uint32_t i = 1; i < threads; ++i) helpers[i] = startThread(checkEntries, reinterpret_cast<void *>(uintptr_t{i}));
  checkEntries(reinterpret_cast<void *>(uintptr_t{0}));
  for (uint32_t i = 1; i < threads; ++i) {
    if (helpers[i] != nullptr) joinThread(helpers[i]);
  }
  if (warmCheck.differs.load() || !piecesMatch()) return false;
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
