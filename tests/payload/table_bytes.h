// Tables of contents written byte by byte from the layout that payload/table_of_contents.h
// documents, sound and damaged, for the tests of the launcher's reader and of `launcher-pack
// --list-toc`. Written from the layout, not from the reader's constants, so a reader that drifts
// from the layout is caught; a new format version changes the constants here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tableLayout {
constexpr uint32_t version = 2;
constexpr uint32_t linkVersion = 3;  // a table that lists symbolic links
constexpr uint32_t linkKind = 1;
constexpr size_t headerSize = 40;
constexpr size_t frameCountOffset = 32;
constexpr size_t entrySize = 24;
constexpr size_t countOffset = 12;
constexpr size_t nameOffsetInEntry = 12;
constexpr size_t nameUnitsInEntry = 16;
constexpr size_t reservedInEntry = 20;
}  // namespace tableLayout

struct TableEntryFields {
  std::u16string name;
  uint64_t size;
  uint32_t crc;
  uint32_t kind = 0;  // linkKind for a symbolic link's entry
};

inline void putTableField(std::string &out, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Overwrites the width bytes at offset with value.
inline std::string withTableField(std::string table, size_t offset, uint64_t value, unsigned width) {
  std::string field;
  putTableField(field, value, width);
  return table.replace(offset, width, field);
}

// What a table says of the block it was made from: its length and the CRC-32 of its first and
// last bytes.
struct BlockFingerprint {
  uint64_t length = 1000;
  uint32_t headCrc = 0x11111111;
  uint32_t tailCrc = 0x22222222;
};

// A table of entries for the block of fingerprint. spareRecords copies of the first entry's record
// lie unused between the records and the names, which the records skip; the count still says
// entries.size().
inline std::string writeTableBytes(const std::vector<TableEntryFields> &entries, const BlockFingerprint &block = {},
                                   size_t spareRecords = 0) {
  using namespace tableLayout;
  std::string table("ZQVTABLE", 8);
  bool links = false;
  for (const TableEntryFields &entry : entries) links = links || entry.kind == linkKind;
  putTableField(table, links ? linkVersion : version, 4);
  putTableField(table, entries.size(), 4);
  putTableField(table, block.length, 8);
  putTableField(table, block.headCrc, 4);
  putTableField(table, block.tailCrc, 4);
  putTableField(table, 0, 4);  // no frames: the block is read in order
  putTableField(table, 0, 4);
  uint64_t nameOffset = headerSize + entrySize * (entries.size() + spareRecords);
  for (const TableEntryFields &entry : entries) {
    putTableField(table, entry.size, 8);
    putTableField(table, entry.crc, 4);
    putTableField(table, nameOffset, 4);
    putTableField(table, entry.name.size(), 4);
    putTableField(table, entry.kind, 4);
    nameOffset += 2 * (entry.name.size() + 1);
  }
  for (size_t i = 0; i < spareRecords; ++i) table += table.substr(headerSize, entrySize);
  for (const TableEntryFields &entry : entries) {
    for (char16_t unit : entry.name) putTableField(table, unit, 2);
    putTableField(table, 0, 2);
  }
  return table;
}

// The entries of the sound table the damaged ones are made from.
inline std::vector<TableEntryFields> soundTableEntries() {
  return {{u"main.exe", 100000, 0x01234567u}, {u"lib\\b.dll", 0, 1u}, {u"data\\large.bin", 5000000000ull, 0xfedcba98u}};
}

struct NamedTable {
  const char *what;
  std::string bytes;
  std::vector<TableEntryFields> entries;  // what a sound table holds
};

// Tables as the layout allows them, made for block: each must be read, its entries as written.
inline std::vector<NamedTable> soundTables(const BlockFingerprint &block = {}) {
  const std::vector<TableEntryFields> longName = {{std::u16string(1023, u'n'), 1, 1}};
  std::vector<TableEntryFields> withLinks = soundTableEntries();
  withLinks.push_back({u"bin\\tool", 2 * 1023, 0x0badf00du, tableLayout::linkKind});
  withLinks.push_back({u"lib64", 6, 0x12345678u, tableLayout::linkKind});
  return {
      {"with links' entries, of their version", writeTableBytes(withLinks, block), withLinks},
      {"as the packer writes it", writeTableBytes(soundTableEntries(), block), soundTableEntries()},
      {"with unused bytes before the names", writeTableBytes(soundTableEntries(), block, 1), soundTableEntries()},
      {"a name of 1023 units", writeTableBytes(longName, block), longName},
  };
}

// Tables that are damaged in themselves, though made for block: each must be refused.
inline std::vector<NamedTable> damagedTables(const BlockFingerprint &block = {}) {
  using namespace tableLayout;
  const std::vector<TableEntryFields> entries = soundTableEntries();
  const std::string sound = writeTableBytes(entries, block);
  const size_t count = entries.size();
  const size_t firstName = headerSize + entrySize * count;
  const size_t firstEntry = headerSize;
  // The same records with a spare copy of the first before the names, the count one too high: the
  // record it now counts looks sound, but names the first entry's name a second time.
  const std::string spare = writeTableBytes(entries, block, 1);
  std::vector<TableEntryFields> linkEntries = entries;
  linkEntries.push_back({u"bin\\tool", 8, 1, linkKind});
  const std::string linked = writeTableBytes(linkEntries, block);
  const size_t linkEntry = headerSize + entrySize * count;
  return {
      {"cut inside the header", sound.substr(0, headerSize - 1)},
      {"another signature", withTableField(sound, 3, 'X', 1)},
      {"another version", withTableField(sound, 8, linkVersion + 1, 4)},
      {"a link's entry in a table of the version before links", withTableField(linked, 8, version, 4)},
      {"a kind beyond a link's", withTableField(linked, linkEntry + reservedInEntry, linkKind + 1, 4)},
      {"a link of an odd size", withTableField(linked, linkEntry, 5, 8)},
      {"a link of no text", withTableField(linked, linkEntry, 0, 8)},
      {"a link text over 1023 units", withTableField(linked, linkEntry, 2 * 1024, 8)},
      {"no entries", withTableField(sound, countOffset, 0, 4)},
      {"more frames than it holds", withTableField(sound, frameCountOffset, 0x1000, 4)},
      {"a field after the frame count that is not zero", withTableField(sound, frameCountOffset + 4, 1, 4)},
      {"more entries than it holds", withTableField(sound, countOffset, 0x100 + count, 4)},
      {"one entry more, where the names begin", withTableField(sound, countOffset, count + 1, 4)},
      {"one entry more, whose bytes look like a sound entry", withTableField(spare, countOffset, count + 1, 4)},
      {"a name outside the table", withTableField(sound, firstEntry + nameOffsetInEntry, sound.size(), 4)},
      {"a name inside the records", withTableField(sound, firstEntry + nameOffsetInEntry, headerSize, 4)},
      {"a name without its terminator", withTableField(sound, firstName + 2 * entries[0].name.size(), 'x', 2)},
      {"a name cut by a zero unit", withTableField(sound, firstName + 2, 0, 2)},
      {"an empty name", withTableField(sound, firstEntry + nameUnitsInEntry, 0, 4)},
      {"a name over 1023 units", writeTableBytes({{std::u16string(1024, u'n'), 1, 1}}, block)},
      {"a reserved field that is not zero", withTableField(sound, firstEntry + reservedInEntry, 1, 4)},
      {"cut inside the names", sound.substr(0, sound.size() - 1)},
  };
}
