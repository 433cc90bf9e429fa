#include "data/appended_region.h"

#include "common/little_endian.h"
#include "data/launcher_region.h"

namespace {

constexpr uint64_t elfHeaderSize = 64;
constexpr uint32_t elfSectionNoBits = 8;

// The end of count entries of entrySize bytes from offset, or 0 when they do not lie in length.
uint64_t tableEnd(uint64_t offset, uint64_t count, uint64_t entrySize, uint64_t length) {
  const uint64_t size = count * entrySize;  // both at most 65535: no overflow
  if (offset > length || size > length - offset) return 0;
  return offset + size;
}

}  // namespace

uint64_t elfContentEnd(const unsigned char *file, uint64_t length) {
  if (length < elfHeaderSize) return 0;
  uint64_t end = elfHeaderSize;
  const uint64_t programOffset = littleEndianAt(file + 0x20, 8);
  const uint64_t programEntrySize = littleEndianAt(file + 0x36, 2);
  const uint64_t programCount = littleEndianAt(file + 0x38, 2);
  const uint64_t sectionOffset = littleEndianAt(file + 0x28, 8);
  const uint64_t sectionEntrySize = littleEndianAt(file + 0x3A, 2);
  const uint64_t sectionCount = littleEndianAt(file + 0x3C, 2);
  if (programCount != 0) {
    if (programEntrySize < 56) return 0;
    const uint64_t tableEnds = tableEnd(programOffset, programCount, programEntrySize, length);
    if (tableEnds == 0) return 0;
    end = tableEnds > end ? tableEnds : end;
    for (uint64_t i = 0; i < programCount; ++i) {
      const unsigned char *entry = file + programOffset + i * programEntrySize;
      // An empty segment or section holds no bytes, wherever its offset points.
      if (littleEndianAt(entry + 32, 8) == 0) continue;
      const uint64_t segmentEnd = tableEnd(littleEndianAt(entry + 8, 8), 1, littleEndianAt(entry + 32, 8), length);
      if (segmentEnd == 0) return 0;
      end = segmentEnd > end ? segmentEnd : end;
    }
  }
  if (sectionCount != 0) {
    if (sectionEntrySize < 64) return 0;
    const uint64_t tableEnds = tableEnd(sectionOffset, sectionCount, sectionEntrySize, length);
    if (tableEnds == 0) return 0;
    end = tableEnds > end ? tableEnds : end;
    for (uint64_t i = 0; i < sectionCount; ++i) {
      const unsigned char *entry = file + sectionOffset + i * sectionEntrySize;
      if (littleEndianAt(entry + 4, 4) == elfSectionNoBits) continue;
      const uint64_t size = littleEndianAt(entry + 32, 8);
      if (size == 0) continue;
      const uint64_t sectionEnd = tableEnd(littleEndianAt(entry + 24, 8), 1, size, length);
      if (sectionEnd == 0) return 0;
      end = sectionEnd > end ? sectionEnd : end;
    }
  }
  return end;
}

AppendedRegion findAppendedRegion(const unsigned char *file, uint64_t length, uint64_t *offset, uint64_t *regionLength) {
  if (length < regionTrailerSize) return AppendedRegion::absent;
  const uint64_t trailer = length - regionTrailerSize;
  for (unsigned i = 0; i < sizeof regionTrailerSignature; ++i) {
    if (file[trailer + 16 + i] != regionTrailerSignature[i]) return AppendedRegion::absent;
  }
  const uint64_t start = littleEndianAt(file + trailer, 8);
  const uint64_t size = littleEndianAt(file + trailer + 8, 8);
  // The region must end at the trailer: one that ends earlier would leave bytes nobody owns, one
  // that ends later would hold the trailer itself.
  if (start % regionFileAlignment != 0 || size == 0 || start > trailer || size != trailer - start) {
    return AppendedRegion::damaged;
  }
  // Within the ELF's own content it would be the launcher's code or headers read as settings.
  const uint64_t contentEnd = elfContentEnd(file, trailer);
  if (contentEnd == 0 || start < contentEnd) return AppendedRegion::damaged;
  *offset = start;
  *regionLength = size;
  return AppendedRegion::found;
}
