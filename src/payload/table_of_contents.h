// The table of contents of the attached data block: per record of the entry stream, in stream
// order, its name, size and stored CRC-32, and, when the block holds the stream in several frames
// that declare their sizes, where each frame lies in the block and in the stream. The build
// derives it from the block and links it into the image beside the block, so a start can check
// the files on disk without decompressing, and decode the frames apart from each other.
//
// Layout, every integer little-endian:
//   0   8  signature "ZQVTABLE"
//   8   4  format version (tableVersion)
//   12  4  number of entries N, at least 1
//   16  8  length of the block the table was made from
//   24  4  CRC-32 of the block's first min(length, tableFingerprintSpan) bytes
//   28  4  CRC-32 of the block's last min(length, tableFingerprintSpan) bytes
//   32  4  number of frames M: 0 (the block is read in order) or at least 2
//   36  4  zero
//   40  N entries of 24 bytes: u64 size, u32 stored CRC-32, u32 offset of the name from the
//       table's start, u32 name length in UTF-16 units (1 to 1023), u32 kind: 0 a file, 1 a
//       symbolic link (its content the link's text, tableLinkVersion only)
//   then M frames of 32 bytes: u64 offset of the frame in the block, u64 its length in the block,
//       u64 offset of its content in the entry stream, u64 its content size (1 to
//       tableFrameContentMax); the frames follow each other without gaps from the block's
//       offset 3 (after the magic) and from the stream's start, and their contents make up the
//       whole entry stream the entries describe (names with terminators, sizes, CRCs, contents,
//       the end record)
//   then the names: UTF-16LE units, each followed by one zero unit
// An empty table (length 0) means there is none: the block is read on every start. A table lists
// links only as version tableLinkVersion: a launcher that reads only the version before never
// takes a link's entry for a file's.
#pragma once

#include <cstdint>

constexpr unsigned char tableSignature[8] = {'Z', 'Q', 'V', 'T', 'A', 'B', 'L', 'E'};
constexpr uint32_t tableVersion = 2;
// The version of a table whose block holds symbolic links.
constexpr uint32_t tableLinkVersion = 3;
constexpr uint64_t tableHeaderSize = 40;
constexpr uint64_t tableEntrySize = 24;
constexpr uint64_t tableFrameSize = 32;
// A frame is decoded whole into memory: at most what one decoder window holds on the sequential path.
constexpr uint64_t tableFrameContentMax = uint64_t{1} << 27;
// Where the first frame begins in a block: after its three-byte magic.
constexpr uint64_t tableFirstFrameOffset = 3;
constexpr uint64_t tableFingerprintSpan = 4096;
constexpr uint32_t tableNameUnitsMax = 1023;

// A record of a symbolic link carries this bit in its size field, beside the byte length of its
// content: the link's text in UTF-16LE units, without terminator, of which its CRC-32 is taken.
// A launcher that knows no links reads the size as beyond any stream and reports damage.
constexpr uint64_t linkRecordMarker = uint64_t{1} << 63;
constexpr uint32_t linkTextUnitsMax = 1023;
constexpr uint32_t tableKindFile = 0;
constexpr uint32_t tableKindLink = 1;

// Returns true when a link record's content of size bytes can hold a link's text: even, not
// empty, at most linkTextUnitsMax units.
bool isLinkTextSize(uint64_t size);

struct TableOfContents {
  const unsigned char *bytes;
  uint64_t length;
  uint32_t count;
  uint32_t frameCount;  // 0 when the block is to be read in order
};

struct TableFrame {
  uint64_t blockOffset;   // where the frame begins in the block
  uint64_t blockLength;   // its length in the block
  uint64_t streamOffset;  // where its content begins in the entry stream
  uint64_t contentSize;   // its content's length
};

// Returns true when table holds a well-formed table of this version, whatever block it was made
// from, filling *out; false for an empty or damaged table, or one of another version. A frame
// list is well-formed only when its frames follow each other, lie inside the block and make up
// exactly the stream the entries describe.
bool readTableOfContents(const unsigned char *table, uint64_t tableLength, TableOfContents *out);

// Returns true when table holds a well-formed table made from exactly this block, filling *out;
// false for an empty, damaged or foreign table, or one of another version.
bool openTableOfContents(const unsigned char *table, uint64_t tableLength, const unsigned char *block,
                         uint64_t blockLength, TableOfContents *out);

// Reads entry index (below table.count) of a table that openTableOfContents accepted: its name,
// zero-terminated, into name (1024 units), its size and stored CRC-32.
void readTableEntry(const TableOfContents &table, uint32_t index, char16_t *name, uint64_t *size, uint32_t *crc);

// Returns true when entry index (below table.count) of a table that readTableOfContents accepted
// is a symbolic link's.
bool isTableEntryLink(const TableOfContents &table, uint32_t index);

// Returns the content size of entry index (below table.count) of a table that openTableOfContents
// accepted, without reading its name.
uint64_t readTableEntrySize(const TableOfContents &table, uint32_t index);

// Reads frame index (below table.frameCount) of a table that readTableOfContents accepted.
void readTableFrame(const TableOfContents &table, uint32_t index, TableFrame *frame);

// Returns the length in the entry stream of a record with a name of nameUnits units and size
// bytes of content: name and terminator, size, CRC, content.
uint64_t recordStreamLength(uint64_t nameUnits, uint64_t size);
