#include "data/launcher_region.h"

#include "common/crc32.h"
#include "common/little_endian.h"

static bool spanIsInside(uint64_t offset, uint64_t count, uint64_t length) {
  // Subtracting after the first test avoids a sum that could wrap: with length 100 and offset 80,
  // a count of 20 passes and a huge one fails.
  return offset <= length && count <= length - offset;
}

// Points *text at the text whose (offset, units) pair is at field, when it lies inside the region.
static bool readRegionText(const unsigned char *bytes, uint64_t length, uint64_t field, const char16_t **text) {
  const uint64_t offset = littleEndianAt(bytes + field, 4);
  const uint64_t units = littleEndianAt(bytes + field + 4, 4);
  // Texts are read in place as char16_t, so they must start on a unit's boundary.
  if (offset % 2 != 0 || offset < regionHeaderSize || units > regionTextUnitsMax) return false;
  // The extra unit is the terminator: 5 units at offset 80 need 12 bytes, and the zero must stand
  // at 90 and 91.
  if (!spanIsInside(offset, 2 * (units + 1), length)) return false;
  const unsigned char *end = bytes + offset + 2 * units;
  if (end[0] != 0 || end[1] != 0) return false;
  *text = reinterpret_cast<const char16_t *>(bytes + offset);
  return true;
}

// Points *texts at the fixed arguments when they lie inside the region, each one terminated and no
// longer than a text may be; *units is 0 when there are none.
static bool readFixedArguments(const unsigned char *bytes, uint64_t length, const char16_t **texts, uint32_t *units) {
  const uint64_t offset = littleEndianAt(bytes + 88, 4);
  const uint64_t byteLength = littleEndianAt(bytes + 92, 4);
  *texts = nullptr;
  *units = 0;
  if (byteLength == 0) return true;
  if (offset % 2 != 0 || byteLength % 2 != 0 || offset < regionHeaderSize || byteLength > regionFixedArgumentsBytesMax) {
    return false;
  }
  if (!spanIsInside(offset, byteLength, length)) return false;
  const unsigned char *start = bytes + offset;
  uint64_t run = 0;
  for (uint64_t at = 0; at < byteLength; at += 2) {
    if (start[at] != 0 || start[at + 1] != 0) {
      if (++run > regionTextUnitsMax) return false;
    } else {
      run = 0;
    }
  }
  if (start[byteLength - 2] != 0 || start[byteLength - 1] != 0) return false;
  *texts = reinterpret_cast<const char16_t *>(start);
  *units = static_cast<uint32_t>(byteLength / 2);
  return true;
}

bool readLauncherRegionLayout(const unsigned char *bytes, uint64_t length, LauncherRegion *out) {
  if (bytes == nullptr || length < regionHeaderSize) return false;
  for (unsigned i = 0; i < sizeof regionSignature; ++i) {
    if (bytes[i] != regionSignature[i]) return false;
  }
  if (littleEndianAt(bytes + 8, 4) != regionVersion) return false;
  const uint64_t blockOffset = littleEndianAt(bytes + 16, 8);
  const uint64_t blockLength = littleEndianAt(bytes + 24, 8);
  const uint64_t tableOffset = littleEndianAt(bytes + 32, 8);
  const uint64_t tableLength = littleEndianAt(bytes + 40, 8);
  if (!spanIsInside(blockOffset, blockLength, length) || !spanIsInside(tableOffset, tableLength, blockOffset)) {
    return false;
  }
  if (blockOffset < regionHeaderSize || littleEndianAt(bytes + regionChecksumField + 4, 4) != 0) return false;
  // Every text lies before the block, where the checksum covers it.
  LauncherRegion region;
  if (!readRegionText(bytes, blockOffset, 48, &region.targetSpec) ||
      !readRegionText(bytes, blockOffset, 56, &region.company) ||
      !readRegionText(bytes, blockOffset, 64, &region.product) ||
      !readRegionText(bytes, blockOffset, 72, &region.version)) {
    return false;
  }
  if (!readFixedArguments(bytes, blockOffset, &region.fixedArguments, &region.fixedArgumentUnits)) return false;
  region.flags = static_cast<uint32_t>(littleEndianAt(bytes + 12, 4));
  region.block = bytes + blockOffset;
  region.blockLength = blockLength;
  region.table = bytes + tableOffset;
  region.tableLength = tableLength;
  *out = region;
  return true;
}

uint32_t regionChecksumOf(const unsigned char *bytes, uint64_t blockOffset) {
  static const unsigned char zeros[4] = {0, 0, 0, 0};
  uint32_t crc = updateCrc32(0, bytes, regionChecksumField);
  crc = updateCrc32(crc, zeros, sizeof zeros);
  const uint64_t rest = regionChecksumField + sizeof zeros;
  return updateCrc32(crc, bytes + rest, static_cast<size_t>(blockOffset - rest));
}

bool readLauncherRegion(const unsigned char *bytes, uint64_t length, LauncherRegion *out) {
  LauncherRegion region;
  if (!readLauncherRegionLayout(bytes, length, &region)) return false;
  const uint64_t blockOffset = static_cast<uint64_t>(region.block - bytes);
  if (littleEndianAt(bytes + regionChecksumField, 4) != regionChecksumOf(bytes, blockOffset)) return false;
  *out = region;
  return true;
}
