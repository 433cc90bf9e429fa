#include "payload/table_of_contents.h"

#include "common/crc32.h"
#include "common/little_endian.h"

static uint32_t crcOfSpan(const unsigned char *bytes, uint64_t length) {
  return updateCrc32(0, bytes, static_cast<size_t>(length));
}

// Checks one entry's fields and name against the table's bounds. The names follow the records, in
// entry order, so a name must start at or after *namesEnd, the end of the name before (or of the
// records); on success *namesEnd moves past this name. A count too high takes the start of the
// names for a record, whose name then lies before the names already read.
// A link's entry (only in a table of the link version) must give a size a link's text can have.
static bool entryIsSound(const unsigned char *table, uint64_t tableLength, uint32_t index, bool links,
                         uint64_t *namesEnd) {
  const unsigned char *entry = table + tableHeaderSize + tableEntrySize * index;
  const uint64_t nameOffset = littleEndianAt(entry + 12, 4);
  const uint64_t nameUnits = littleEndianAt(entry + 16, 4);
  const uint64_t kind = littleEndianAt(entry + 20, 4);
  if (nameUnits == 0 || nameUnits > tableNameUnitsMax) return false;
  if (kind != tableKindFile && (!links || kind != tableKindLink || !isLinkTextSize(littleEndianAt(entry, 8)))) {
    return false;
  }
  if (nameOffset < *namesEnd) return false;
  if (nameOffset > tableLength || (nameUnits + 1) * 2 > tableLength - nameOffset) return false;
  *namesEnd = nameOffset + (nameUnits + 1) * 2;
  const unsigned char *name = table + nameOffset;
  for (uint64_t i = 0; i < nameUnits; ++i) {
    if (name[2 * i] == 0 && name[2 * i + 1] == 0) return false;
  }
  return name[2 * nameUnits] == 0 && name[2 * nameUnits + 1] == 0;
}

bool isLinkTextSize(uint64_t size) { return size != 0 && size % 2 == 0 && size <= 2 * uint64_t{linkTextUnitsMax}; }

uint64_t recordStreamLength(uint64_t nameUnits, uint64_t size) { return 2 * (nameUnits + 1) + 8 + 4 + size; }

// Returns the length of the entry stream the table's entries describe, or UINT64_MAX when it would
// not fit 64 bits (no block holds such a stream).
static uint64_t describedStreamLength(const unsigned char *table, uint32_t count) {
  uint64_t length = 2;  // the end record
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char *entry = table + tableHeaderSize + tableEntrySize * i;
    const uint64_t size = littleEndianAt(entry, 8);
    const uint64_t overhead = recordStreamLength(littleEndianAt(entry + 16, 4), 0);
    if (size > UINT64_MAX - overhead || length > UINT64_MAX - overhead - size) return UINT64_MAX;
    length += overhead + size;
  }
  return length;
}

// Checks that the frames follow each other from the block's first frame offset and from the
// stream's start, lie inside the block, and make up the whole stream the entries describe.
static bool framesAreSound(const unsigned char *table, uint32_t count, uint32_t frameCount) {
  if (frameCount == 0) return true;
  if (frameCount == 1) return false;  // one frame is read in order: a list of one is not made
  const uint64_t blockLength = littleEndianAt(table + 16, 8);
  const unsigned char *frames = table + tableHeaderSize + tableEntrySize * count;
  uint64_t blockAt = tableFirstFrameOffset;
  uint64_t streamAt = 0;
  for (uint32_t i = 0; i < frameCount; ++i) {
    const unsigned char *frame = frames + tableFrameSize * i;
    const uint64_t length = littleEndianAt(frame + 8, 8);
    const uint64_t content = littleEndianAt(frame + 24, 8);
    if (littleEndianAt(frame, 8) != blockAt || littleEndianAt(frame + 16, 8) != streamAt) return false;
    if (length == 0 || length > blockLength || blockAt > blockLength - length) return false;
    if (content == 0 || content > tableFrameContentMax) return false;
    blockAt += length;
    streamAt += content;  // at most 2^32 frames of at most 2^27 bytes: no overflow
  }
  return streamAt == describedStreamLength(table, count);
}

bool readTableOfContents(const unsigned char *table, uint64_t tableLength, TableOfContents *out) {
  if (tableLength < tableHeaderSize) return false;
  for (unsigned i = 0; i < sizeof tableSignature; ++i) {
    if (table[i] != tableSignature[i]) return false;
  }
  const uint64_t version = littleEndianAt(table + 8, 4);
  if (version != tableVersion && version != tableLinkVersion) return false;
  const uint64_t count = littleEndianAt(table + 12, 4);
  const uint64_t frameCount = littleEndianAt(table + 32, 4);
  if (littleEndianAt(table + 36, 4) != 0) return false;
  if (count == 0 || count > (tableLength - tableHeaderSize) / tableEntrySize) return false;
  if (frameCount > (tableLength - tableHeaderSize - tableEntrySize * count) / tableFrameSize) return false;
  // The names follow the records and the frames.
  uint64_t namesEnd = tableHeaderSize + tableEntrySize * count + tableFrameSize * frameCount;
  for (uint32_t i = 0; i < count; ++i) {
    if (!entryIsSound(table, tableLength, i, version == tableLinkVersion, &namesEnd)) return false;
  }
  if (!framesAreSound(table, static_cast<uint32_t>(count), static_cast<uint32_t>(frameCount))) return false;
  out->bytes = table;
  out->length = tableLength;
  out->count = static_cast<uint32_t>(count);
  out->frameCount = static_cast<uint32_t>(frameCount);
  return true;
}

void readTableFrame(const TableOfContents &table, uint32_t index, TableFrame *frame) {
  const unsigned char *at = table.bytes + tableHeaderSize + tableEntrySize * table.count + tableFrameSize * index;
  frame->blockOffset = littleEndianAt(at, 8);
  frame->blockLength = littleEndianAt(at + 8, 8);
  frame->streamOffset = littleEndianAt(at + 16, 8);
  frame->contentSize = littleEndianAt(at + 24, 8);
}

bool openTableOfContents(const unsigned char *table, uint64_t tableLength, const unsigned char *block,
                         uint64_t blockLength, TableOfContents *out) {
  // A table belongs to the block it was made from: a launcher linked with another block's table
  // must read its own block.
  if (tableLength < tableHeaderSize || littleEndianAt(table + 16, 8) != blockLength) return false;
  const uint64_t span = blockLength < tableFingerprintSpan ? blockLength : tableFingerprintSpan;
  if (littleEndianAt(table + 24, 4) != crcOfSpan(block, span)) return false;
  if (littleEndianAt(table + 28, 4) != crcOfSpan(block + blockLength - span, span)) return false;
  return readTableOfContents(table, tableLength, out);
}

void readTableEntry(const TableOfContents &table, uint32_t index, char16_t *name, uint64_t *size, uint32_t *crc) {
  const unsigned char *entry = table.bytes + tableHeaderSize + tableEntrySize * index;
  *size = littleEndianAt(entry, 8);
  *crc = static_cast<uint32_t>(littleEndianAt(entry + 8, 4));
  const unsigned char *units = table.bytes + littleEndianAt(entry + 12, 4);
  const uint64_t nameUnits = littleEndianAt(entry + 16, 4);
  for (uint64_t i = 0; i <= nameUnits; ++i) {
    name[i] = static_cast<char16_t>(units[2 * i] | (units[2 * i + 1] << 8));
  }
}

uint64_t readTableEntrySize(const TableOfContents &table, uint32_t index) {
  return littleEndianAt(table.bytes + tableHeaderSize + tableEntrySize * index, 8);
}

bool isTableEntryLink(const TableOfContents &table, uint32_t index) {
  return littleEndianAt(table.bytes + tableHeaderSize + tableEntrySize * index + 20, 4) == tableKindLink;
}
