// The table of contents of the attached data block: per record of the entry stream, in stream
// order, its name, size and stored CRC-32. The build derives it from the block and links it into
// the image beside the block, so a start can check the files on disk without decompressing.
//
// Layout, every integer little-endian:
//   0   8  signature "ZQVTABLE"
//   8   4  format version (tableVersion)
//   12  4  number of entries N, at least 1
//   16  8  length of the block the table was made from
//   24  4  CRC-32 of the block's first min(length, tableFingerprintSpan) bytes
//   28  4  CRC-32 of the block's last min(length, tableFingerprintSpan) bytes
//   32  N entries of 24 bytes: u64 size, u32 stored CRC-32, u32 offset of the name from the
//       table's start, u32 name length in UTF-16 units (1 to 1023), u32 zero
//   then the names: UTF-16LE units, each followed by one zero unit
// An empty table (length 0) means there is none: the block is read on every start.
#pragma once

#include <cstdint>

constexpr unsigned char tableSignature[8] = {'Z', 'Q', 'V', 'T', 'A', 'B', 'L', 'E'};
constexpr uint32_t tableVersion = 1;
constexpr uint64_t tableHeaderSize = 32;
constexpr uint64_t tableEntrySize = 24;
constexpr uint64_t tableFingerprintSpan = 4096;
constexpr uint32_t tableNameUnitsMax = 1023;

struct TableOfContents {
  const unsigned char *bytes;
  uint64_t length;
  uint32_t count;
};

// Returns true when table holds a well-formed table of this version, whatever block it was made
// from, filling *out; false for an empty or damaged table, or one of another version.
bool readTableOfContents(const unsigned char *table, uint64_t tableLength, TableOfContents *out);

// Returns true when table holds a well-formed table made from exactly this block, filling *out;
// false for an empty, damaged or foreign table, or one of another version.
bool openTableOfContents(const unsigned char *table, uint64_t tableLength, const unsigned char *block,
                         uint64_t blockLength, TableOfContents *out);

// Reads entry index (below table.count) of a table that openTableOfContents accepted: its name,
// zero-terminated, into name (1024 units), its size and stored CRC-32.
void readTableEntry(const TableOfContents &table, uint32_t index, char16_t *name, uint64_t *size, uint32_t *crc);
