// The table of contents of a block: written for the launcher's image, and listed for checks.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
// The frame size readers are part of the advanced interface, which Debian's libzstd exports too.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "common/crc32.h"
#include "pack.h"
#include "payload/table_of_contents.h"
#include "platform/posix_text.h"

namespace {

void putLittleEndian(std::vector<unsigned char> &out, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

uint32_t crcOf(const unsigned char *bytes, size_t count) { return updateCrc32(0, bytes, count); }

// Finds the frames of a block that reads cleanly, from the block itself: each frame's place and
// length in the block, and its declared content size. A block whose stream is one frame, or has a
// frame that does not declare its size or declares more than a launcher decodes whole, gets no
// frame list (the launcher reads it in order).
std::vector<TableFrame> findFrames(const std::vector<unsigned char> &block, const std::vector<ListedEntry> &entries) {
  uint64_t streamLength = 2;
  for (const ListedEntry &entry : entries) streamLength += recordStreamLength(entry.name.size(), entry.size);
  std::vector<TableFrame> frames;
  uint64_t at = tableFirstFrameOffset;
  uint64_t streamAt = 0;
  while (streamAt < streamLength && at < block.size()) {
    const size_t length = ZSTD_findFrameCompressedSize(block.data() + at, block.size() - at);
    const unsigned long long content = ZSTD_getFrameContentSize(block.data() + at, block.size() - at);
    if (ZSTD_isError(length) || content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR ||
        content == 0 || content > tableFrameContentMax) {
      return {};
    }
    frames.push_back(TableFrame{at, length, streamAt, content});
    at += length;
    streamAt += content;
  }
  if (frames.size() < 2 || streamAt != streamLength) return {};
  return frames;
}

std::vector<unsigned char> makeTable(const std::vector<unsigned char> &block, const std::vector<ListedEntry> &entries) {
  const std::vector<TableFrame> frames = findFrames(block, entries);
  std::vector<unsigned char> table(tableSignature, tableSignature + sizeof tableSignature);
  putLittleEndian(table, tableVersion, 4);
  putLittleEndian(table, entries.size(), 4);
  putLittleEndian(table, block.size(), 8);
  const size_t span = block.size() < tableFingerprintSpan ? block.size() : tableFingerprintSpan;
  putLittleEndian(table, crcOf(block.data(), span), 4);
  putLittleEndian(table, crcOf(block.data() + block.size() - span, span), 4);
  putLittleEndian(table, frames.size(), 4);
  putLittleEndian(table, 0, 4);
  uint64_t nameOffset = tableHeaderSize + tableEntrySize * entries.size() + tableFrameSize * frames.size();
  for (const ListedEntry &entry : entries) {
    putLittleEndian(table, entry.size, 8);
    putLittleEndian(table, entry.storedCrc, 4);
    putLittleEndian(table, nameOffset, 4);
    putLittleEndian(table, entry.name.size(), 4);
    putLittleEndian(table, 0, 4);
    nameOffset += 2 * (entry.name.size() + 1);
  }
  for (const TableFrame &frame : frames) {
    putLittleEndian(table, frame.blockOffset, 8);
    putLittleEndian(table, frame.blockLength, 8);
    putLittleEndian(table, frame.streamOffset, 8);
    putLittleEndian(table, frame.contentSize, 8);
  }
  for (const ListedEntry &entry : entries) {
    for (char16_t unit : entry.name) putLittleEndian(table, unit, 2);
    putLittleEndian(table, 0, 2);
  }
  return table;
}

}  // namespace

bool makeTableOfContents(const std::vector<unsigned char> &block, const std::string &blockName,
                         std::vector<unsigned char> *table, std::string *note) {
  std::vector<ListedEntry> entries;
  std::string reason;
  const bool reads = listBlockBytes(block, blockName, &reason, &entries);
  return makeTableOfContentsFrom(block, blockName, reads, reason, entries, table, note);
}

bool makeTableOfContentsFrom(const std::vector<unsigned char> &block, const std::string &blockName, bool reads,
                             const std::string &reason, const std::vector<ListedEntry> &entries,
                             std::vector<unsigned char> *table, std::string *note) {
  note->clear();
  table->clear();
  // Only a block that reads cleanly to its end gets a table: a launcher with a damaged block must
  // go on reporting the damage on every start, which it does when it has no table.
  if (!reads) {
    *note = "no table of contents for '" + blockName + "' (" + reason + "): the launcher reads the block on every start";
  } else if (entries.empty()) {
    *note = "no table of contents for '" + blockName + "': it holds no entries";
  } else {
    *table = makeTable(block, entries);
  }
  return !table->empty();
}

bool writeTableOfContents(const std::filesystem::path &block, const std::filesystem::path &output, std::string *note,
                          std::string *error) {
  std::vector<unsigned char> bytes;
  // A block that cannot be read at all is an error, not a damaged block.
  if (!readWholeFile(block, &bytes, error)) return false;
  std::vector<unsigned char> table;
  makeTableOfContents(bytes, block.u8string(), &table, note);
  return writeFileAtomically(output, table, false, error);
}

bool listTableOfContents(const std::vector<unsigned char> &bytes, const std::string &tableName, std::string *error) {
  if (bytes.empty()) return true;
  // Read as the launcher reads it, so a table listed here is one a launcher would use (its block
  // once matched).
  TableOfContents table;
  if (!readTableOfContents(bytes.data(), bytes.size(), &table)) {
    *error = "'" + tableName + "' is not a sound table of contents of version " + std::to_string(tableVersion);
    return false;
  }
  char16_t name[tableNameUnitsMax + 1];
  for (uint32_t i = 0; i < table.count; ++i) {
    uint64_t size = 0;
    uint32_t crc = 0;
    readTableEntry(table, i, name, &size, &crc);
    std::string display;
    if (!utf16ToUtf8(name, &display)) {
      *error = "a name in the table of contents is not valid UTF-16";
      return false;
    }
    printf("%s\t%" PRIu64 "\t%08" PRIx32 "\n", display.c_str(), size, crc);
  }
  // After an empty line, which no entry gives (names are never empty), the frames.
  if (table.frameCount > 0) printf("\nframe\tblock offset\tblock length\tstream offset\tcontent size\n");
  for (uint32_t i = 0; i < table.frameCount; ++i) {
    TableFrame frame;
    readTableFrame(table, i, &frame);
    printf("%" PRIu32 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\n", i, frame.blockOffset,
           frame.blockLength, frame.streamOffset, frame.contentSize);
  }
  return true;
}
