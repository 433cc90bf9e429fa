// The unchanged-file test: a file on disk is read and its CRC-32 computed, never mapped. A read
// into a small buffer that stays in the process costs a copy from the page cache; a mapping costs
// a page fault per page and, on several threads, the flushes of unmapping, which on a virtual
// machine take longer than reading. A file cut short by another process while it is read merely
// reads short, and so differs.
#include <atomic>
#include <cstdlib>

#include "common/crc32.h"
#include "common/run_paths.h"
#include "payload/extract.h"
#include "payload/target_folder.h"
#include "platform/platform.h"

namespace {

// Large enough that the system calls cost little beside the copying: under Wine each read costs
// far more than on Linux, and 128 KiB reads took half again as long over a large file as 1 MiB
// ones; on Linux both sizes measure alike. A small file touches only the pages it needs.
constexpr uint32_t measureBufferSize = 1024 * 1024;

// One buffer for each thread measuring at once: the warm start's threads and the main thread.
// A measurement takes the first free one, so a single thread keeps reusing the same pages.
constexpr uint32_t measureBufferCount = 9;
constexpr uint32_t pageSize = 4096;
alignas(pageSize) unsigned char measureBuffers[measureBufferCount][measureBufferSize];
std::atomic<bool> measureBufferTaken[measureBufferCount];
// How much of each buffer is present in memory; read and written only by the buffer's taker.
uint32_t measureBufferPrepared[measureBufferCount];

// A caller beyond the pool's count reads through a buffer of its own from the heap (a large one
// on the stack would move every caller's frames onto fresh pages).
constexpr uint32_t spareBufferSize = 16 * 1024;

unsigned char *takeMeasureBuffer(uint32_t *slot) {
  for (uint32_t i = 0; i < measureBufferCount; ++i) {
    if (!measureBufferTaken[i].exchange(true, std::memory_order_acquire)) {
      *slot = i;
      return measureBuffers[i];
    }
  }
  *slot = measureBufferCount;
  return nullptr;
}

// Makes the first bytes of a taken buffer present in one call before a read fills them.
void prepareMeasureBuffer(uint32_t slot, uint32_t bytes) {
  if (slot >= measureBufferCount || bytes <= measureBufferPrepared[slot]) return;
  const uint32_t end = (bytes + pageSize - 1) / pageSize * pageSize;
  const uint32_t start = measureBufferPrepared[slot];
  preparePages(measureBuffers[slot] + start, end - start);
  measureBufferPrepared[slot] = end;
}

void returnMeasureBuffer(uint32_t slot) {
  if (slot < measureBufferCount) measureBufferTaken[slot].store(false, std::memory_order_release);
}

// Opens the regular file at path and reads its whole size; null when there is none, it cannot be
// read, or its size cannot be had.
FileHandle openMeasuredFile(const char16_t *path, uint64_t *size) {
  FileHandle file = openExistingFileForReading(targetAnchor, path);
  if (file == nullptr) return nullptr;
  // The whole size: measuring a file of 4 GiB or more over its size modulo 2^32 would take a
  // file with the right first bytes and gigabytes more of anything for unchanged.
  *size = fileSize(file);
  if (*size != fileSizeUnknown) return file;
  closeFile(file);
  return nullptr;
}

// Computes the CRC-32 of the length bytes of the open file from offset on (0 for none) and closes
// it; false when fewer bytes can be read (the file was cut short since its size was read, or a read
// failed).
bool measureAndCloseFile(FileHandle file, uint64_t offset, uint64_t length, uint32_t *crc) {
  uint32_t slot = 0;
  unsigned char *buffer = takeMeasureBuffer(&slot);
  const uint32_t capacity = buffer != nullptr ? measureBufferSize : spareBufferSize;
  unsigned char *spare = buffer == nullptr ? static_cast<unsigned char *>(malloc(spareBufferSize)) : nullptr;
  if (buffer == nullptr) buffer = spare;
  uint32_t value = 0;
  uint64_t done = 0;
  // Without memory to read into, the file cannot be measured and counts as different.
  while (buffer != nullptr && done < length) {
    // Only as much as is left: a small file touches only the pages of the buffer it needs.
    const uint32_t step = length - done < capacity ? static_cast<uint32_t>(length - done) : capacity;
    prepareMeasureBuffer(slot, step);
    if (readFileAt(file, offset + done, buffer, step) != step) break;
    value = updateCrc32(value, buffer, step);
    done += step;
  }
  returnMeasureBuffer(slot);
  free(spare);
  closeFile(file);
  *crc = value;
  return done == length;
}

}  // namespace

// Blocks of our packer store 1 for content whose CRC-32 is 0 (empty content among it), so that
// launchers which measure such content as 1 leave it alone; a block that stores 0 matches too.
bool crcMatchesStored(uint32_t crc, uint32_t stored) { return crc == stored || (crc == 0 && stored == 1); }

uint32_t existingFileCrc(const char16_t *path) {
  uint64_t size = 0;
  uint32_t crc = 0;
  FileHandle file = openMeasuredFile(path, &size);
  // An empty file counts as no usable file, and 0 is reserved for that.
  if (file == nullptr || !measureAndCloseFile(file, 0, size, &crc) || size == 0) return 0;
  return crc == 0 ? 1 : crc;
}

bool existingFileMatches(const char16_t *path, uint64_t size, uint32_t crc) {
  // A folder that was not checked and anchored may be another user's by the time it is read: what
  // lies there is never taken as in place.
  if (!isTargetDirectoryAnchored()) return false;
  uint64_t actualSize = 0;
  uint32_t actualCrc = 0;
  FileHandle file = openMeasuredFile(path, &actualSize);
  if (file == nullptr) return false;
  // A file of another size differs whatever its bytes: it is not read at all.
  if (actualSize != size) {
    closeFile(file);
    return false;
  }
  if (!measureAndCloseFile(file, 0, size, &actualCrc)) return false;
  return crcMatchesStored(actualCrc, crc);
}

bool measureFilePiece(const char16_t *path, uint64_t size, uint64_t offset, uint64_t length, uint32_t *crc) {
  if (!isTargetDirectoryAnchored()) return false;
  uint64_t actualSize = 0;
  FileHandle file = openMeasuredFile(path, &actualSize);
  if (file == nullptr) return false;
  if (actualSize != size || offset > size || length > size - offset) {
    closeFile(file);
    return false;
  }
  return measureAndCloseFile(file, offset, length, crc);
}
