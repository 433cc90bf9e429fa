// The table of contents of a block: written for the launcher's image, and listed for checks.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <system_error>
// The frame size readers are part of the advanced interface, which Debian's libzstd exports too.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "common/crc32.h"
#include "pack.h"
#include "pack_system.h"
#include "payload/table_of_contents.h"
#include "platform/posix_text.h"

namespace {

void putLittleEndian(std::vector<unsigned char> &out, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The frame list of a block that read cleanly: empty when the stream is one frame, or has a frame
// that does not declare its size or declares more than a launcher decodes whole (the launcher
// reads such a block in order).
std::vector<TableFrame> tableFramesOf(const std::vector<ListedFrame> &listed) {
  std::vector<TableFrame> frames;
  uint64_t streamAt = 0;
  for (const ListedFrame &frame : listed) {
    if (!frame.declares || frame.declared != frame.decoded || frame.declared == 0 ||
        frame.declared > tableFrameContentMax) {
      return {};
    }
    frames.push_back(TableFrame{frame.blockOffset, frame.blockLength, streamAt, frame.declared});
    streamAt += frame.declared;
  }
  if (frames.size() < 2) return {};
  return frames;
}

// The CRC-32 of count bytes of file from offset; false when they cannot be read.
bool crcOfSpan(FILE *file, uint64_t offset, size_t count, uint32_t *crc) {
  std::vector<unsigned char> bytes(count);
  if (!seekFile(file, offset) || fread(bytes.data(), 1, count, file) != count) return false;
  *crc = updateCrc32(0, bytes.data(), count);
  return true;
}

std::vector<unsigned char> makeTable(uint64_t blockSize, uint32_t firstCrc, uint32_t lastCrc,
                                     const std::vector<ListedEntry> &entries, const std::vector<TableFrame> &frames) {
  std::vector<unsigned char> table(tableSignature, tableSignature + sizeof tableSignature);
  // Only a table that lists links takes their version: other tables stay readable by launchers
  // that know no links.
  bool links = false;
  for (const ListedEntry &entry : entries) links = links || entry.link;
  putLittleEndian(table, links ? tableLinkVersion : tableVersion, 4);
  putLittleEndian(table, entries.size(), 4);
  putLittleEndian(table, blockSize, 8);
  putLittleEndian(table, firstCrc, 4);
  putLittleEndian(table, lastCrc, 4);
  putLittleEndian(table, frames.size(), 4);
  putLittleEndian(table, 0, 4);
  uint64_t nameOffset = tableHeaderSize + tableEntrySize * entries.size() + tableFrameSize * frames.size();
  for (const ListedEntry &entry : entries) {
    putLittleEndian(table, entry.size, 8);
    putLittleEndian(table, entry.storedCrc, 4);
    putLittleEndian(table, nameOffset, 4);
    putLittleEndian(table, entry.name.size(), 4);
    putLittleEndian(table, entry.link ? tableKindLink : tableKindFile, 4);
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

bool makeTableOfContents(FILE *block, uint64_t blockSize, const std::string &blockName,
                         std::vector<unsigned char> *table, std::string *note, std::string *error) {
  std::vector<ListedEntry> entries;
  std::vector<ListedFrame> frames;
  std::string reason;
  const bool reads = listBlockFile(block, blockSize, blockName, &reason, &entries, &frames);
  // A block that cannot be read is an error, not a damaged block.
  if (!reads && ferror(block)) {
    *error = reason;
    return false;
  }
  return makeTableOfContentsFrom(block, blockSize, blockName, reads, reason, entries, frames, table, note, error);
}

bool makeTableOfContentsFrom(FILE *block, uint64_t blockSize, const std::string &blockName, bool reads,
                             const std::string &reason, const std::vector<ListedEntry> &entries,
                             const std::vector<ListedFrame> &frames, std::vector<unsigned char> *table,
                             std::string *note, std::string *error) {
  note->clear();
  table->clear();
  // Only a block that reads cleanly to its end gets a table: a launcher with a damaged block must
  // go on reporting the damage on every start, which it does when it has no table.
  if (!reads) {
    *note = "no table of contents for '" + blockName + "' (" + reason + "): the launcher reads the block on every start";
    return true;
  }
  if (entries.empty()) {
    *note = "no table of contents for '" + blockName + "': it holds no entries";
    return true;
  }
  const size_t span = blockSize < tableFingerprintSpan ? static_cast<size_t>(blockSize) : tableFingerprintSpan;
  uint32_t firstCrc = 0;
  uint32_t lastCrc = 0;
  if (!crcOfSpan(block, 0, span, &firstCrc) || !crcOfSpan(block, blockSize - span, span, &lastCrc)) {
    *error = "cannot read the block '" + blockName + "': " + strerror(errno);
    return false;
  }
  *table = makeTable(blockSize, firstCrc, lastCrc, entries, tableFramesOf(frames));
  return true;
}

namespace {

std::string displayOf(const std::u16string &name) {
  std::string display;
  return utf16ToUtf8(name.c_str(), &display) ? "'" + display + "'" : "a name that is not valid UTF-16";
}

std::string crcText(uint32_t crc) {
  char text[16];
  snprintf(text, sizeof text, "%08" PRIx32, crc);
  return text;
}

// Names the first field in which table differs from expected, the table made from the block.
std::string firstDifference(const TableOfContents &table, const TableOfContents &expected) {
  if (table.count != expected.count) {
    return "it lists " + std::to_string(table.count) + " entries where the block holds " +
           std::to_string(expected.count);
  }
  char16_t name[tableNameUnitsMax + 1];
  char16_t expectedName[tableNameUnitsMax + 1];
  for (uint32_t i = 0; i < table.count; ++i) {
    uint64_t size = 0, expectedSize = 0;
    uint32_t crc = 0, expectedCrc = 0;
    readTableEntry(table, i, name, &size, &crc);
    readTableEntry(expected, i, expectedName, &expectedSize, &expectedCrc);
    const std::string entry = "entry " + std::to_string(i + 1) + " ";
    if (std::u16string(name) != expectedName) {
      return entry + "is named " + displayOf(name) + " where the block holds " + displayOf(expectedName);
    }
    if (size != expectedSize) {
      return entry + displayOf(name) + " has the size " + std::to_string(size) + " where the block holds " +
             std::to_string(expectedSize);
    }
    if (crc != expectedCrc) {
      return entry + displayOf(name) + " has the CRC-32 " + crcText(crc) + " where the block holds " +
             crcText(expectedCrc);
    }
    if (isTableEntryLink(table, i) != isTableEntryLink(expected, i)) {
      return entry + displayOf(name) + " is listed as a " + (isTableEntryLink(table, i) ? "link" : "file") +
             " where the block holds a " + (isTableEntryLink(expected, i) ? "link" : "file");
    }
  }
  if (table.frameCount != expected.frameCount) {
    return "it lists " + std::to_string(table.frameCount) + " frames where the block holds " +
           std::to_string(expected.frameCount);
  }
  for (uint32_t i = 0; i < table.frameCount; ++i) {
    TableFrame frame, expectedFrame;
    readTableFrame(table, i, &frame);
    readTableFrame(expected, i, &expectedFrame);
    if (frame.blockOffset != expectedFrame.blockOffset || frame.blockLength != expectedFrame.blockLength ||
        frame.streamOffset != expectedFrame.streamOffset || frame.contentSize != expectedFrame.contentSize) {
      return "frame " + std::to_string(i) + " is not where the block holds it";
    }
  }
  return "its header differs from the one made from the block";
}

}  // namespace

bool checkTableAgainstBlock(const std::vector<unsigned char> &table, const std::vector<unsigned char> &block,
                            const std::vector<ListedEntry> &entries, const std::vector<ListedFrame> &frames,
                            std::string *error) {
  if (table.empty()) return true;
  const std::string lead = "the table of contents does not agree with the block: ";
  TableOfContents read;
  if (!readTableOfContents(table.data(), table.size(), &read)) {
    *error = lead + "it is not a sound table of version " + std::to_string(tableVersion);
    return false;
  }
  const size_t span = block.size() < tableFingerprintSpan ? block.size() : tableFingerprintSpan;
  const std::vector<unsigned char> made =
      makeTable(block.size(), updateCrc32(0, block.data(), span), updateCrc32(0, block.data() + block.size() - span, span),
                entries, tableFramesOf(frames));
  if (made == table) return true;
  TableOfContents expected;
  if (!readTableOfContents(made.data(), made.size(), &expected)) {
    *error = lead + "the block holds no entries a table could list";
    return false;
  }
  if (!openTableOfContents(table.data(), table.size(), block.data(), block.size(), &read)) {
    *error = lead + "it was made from another block (its length or fingerprint differs)";
    return false;
  }
  *error = lead + firstDifference(read, expected);
  return false;
}

bool writeTableOfContents(const std::filesystem::path &block, const std::filesystem::path &output, std::string *note,
                          std::string *error) {
  // A block that cannot be read at all is an error, not a damaged block.
  FILE *file = openFile(block, "rb");
  std::error_code code;
  const uint64_t size = std::filesystem::file_size(block, code);
  if (file == nullptr || code) {
    if (file != nullptr) fclose(file);
    *error = "cannot read '" + block.u8string() + "'";
    return false;
  }
  std::vector<unsigned char> table;
  const bool ok = makeTableOfContents(file, size, block.u8string(), &table, note, error);
  fclose(file);
  return ok && writeFileAtomically(output, table, false, error);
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
    printf("%s\t%" PRIu64 "\t%08" PRIx32 "%s\n", display.c_str(), size, crc, isTableEntryLink(table, i) ? "\tlink" : "");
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
