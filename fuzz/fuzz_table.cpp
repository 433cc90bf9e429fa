// Fuzz target for the launcher's reading of its table of contents and frame list. The input is a
// 32-bit little-endian table length, the table, then the block it claims to describe. Whatever the
// readers accept must be what the table's description promises: every entry a name of 1 to 1023
// units that ends where it should, and a frame list that starts after the magic, runs without gaps
// through block and stream, lies inside the block and makes up exactly the stream the entries
// describe. A table accepted for a block is accepted alone too, and reads the same.
#include <cstdint>
#include <cstring>
#include <vector>

#include "harness.h"
#include "payload/extract.h"
#include "payload/table_of_contents.h"

namespace {

// Reads every entry and frame of an accepted table, checking each against the description;
// returns the stream length the frames make up (0 without frames).
uint64_t checkAcceptedTable(const TableOfContents &table) {
  if (table.count == 0) harnessViolation("a table of no entries was accepted");
  if (table.frameCount == 1) harnessViolation("a frame list of one frame was accepted");
  uint64_t described = 2;  // the end record
  for (uint32_t i = 0; i < table.count; ++i) {
    char16_t name[entryNameCapacity + 1];
    name[entryNameCapacity] = 0x1234;
    uint64_t size = 0;
    uint32_t crc = 0;
    readTableEntry(table, i, name, &size, &crc);
    if (name[entryNameCapacity] != 0x1234) harnessViolation("an entry's name ran past its 1024 units");
    uint32_t units = 0;
    while (units < entryNameCapacity && name[units] != 0) ++units;
    if (units == 0 || units > tableNameUnitsMax) harnessViolation("an entry's name is empty or over 1023 units");
    const uint64_t record = recordStreamLength(units, 0);
    if (size > UINT64_MAX - record || described > UINT64_MAX - record - size) return 0;
    described += record + size;
  }
  if (table.frameCount == 0) return 0;
  uint64_t blockAt = tableFirstFrameOffset;
  uint64_t streamAt = 0;
  for (uint32_t i = 0; i < table.frameCount; ++i) {
    TableFrame frame{};
    readTableFrame(table, i, &frame);
    if (frame.blockOffset != blockAt || frame.streamOffset != streamAt) harnessViolation("frames with a gap");
    if (frame.blockLength == 0 || frame.contentSize == 0 || frame.contentSize > tableFrameContentMax) {
      harnessViolation("a frame empty or over the largest content");
    }
    if (frame.blockLength > UINT64_MAX - blockAt) harnessViolation("a frame's end overflows");
    blockAt += frame.blockLength;
    streamAt += frame.contentSize;
  }
  if (streamAt != described) harnessViolation("the frames do not make up the stream the entries describe");
  return blockAt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<unsigned char> table, block;
  if (!splitTableAndBlock(data, size, &table, &block)) return 0;

  TableOfContents alone{};
  const bool readsAlone = readTableOfContents(table.data(), table.size(), &alone);
  if (readsAlone) checkAcceptedTable(alone);

  TableOfContents opened{};
  if (openTableOfContents(table.data(), table.size(), block.data(), block.size(), &opened)) {
    if (!readsAlone) harnessViolation("a table accepted for its block is refused alone");
    if (opened.count != alone.count || opened.frameCount != alone.frameCount || opened.bytes != alone.bytes ||
        opened.length != alone.length) {
      harnessViolation("a table reads differently alone and with its block");
    }
    const uint64_t framesEnd = checkAcceptedTable(opened);
    if (framesEnd > block.size()) harnessViolation("a frame lies past the end of its block");
  }
  return 0;
}
