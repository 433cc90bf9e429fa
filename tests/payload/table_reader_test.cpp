// The table reader by itself: a sound table is read entry by entry as written, and a damaged one is
// refused by the reader, even one made for the very block it meets, before any file is looked at.
#include <gtest/gtest.h>

#include "common/crc32.h"
#include "payload/table_of_contents.h"
#include "table_bytes.h"

namespace {

const unsigned char *bytesOf(const std::string &text) { return reinterpret_cast<const unsigned char *>(text.data()); }

// A block of 1000 bytes and what a table made from it says of it.
struct SmallBlock {
  std::string bytes = std::string(1000, 'b');
  BlockFingerprint fingerprint{1000, updateCrc32(0, bytesOf(bytes), 1000), updateCrc32(0, bytesOf(bytes), 1000)};
};

TEST(TableReader, ReadsEverySoundTableAsWritten) {
  const SmallBlock block;
  for (const NamedTable &table : soundTables(block.fingerprint)) {
    SCOPED_TRACE(table.what);
    TableOfContents read{};
    ASSERT_TRUE(readTableOfContents(bytesOf(table.bytes), table.bytes.size(), &read));
    ASSERT_TRUE(openTableOfContents(bytesOf(table.bytes), table.bytes.size(), bytesOf(block.bytes),
                                    block.bytes.size(), &read));
    ASSERT_EQ(read.count, table.entries.size());
    for (uint32_t i = 0; i < read.count; ++i) {
      char16_t name[tableNameUnitsMax + 1];
      uint64_t size = 0;
      uint32_t crc = 0;
      readTableEntry(read, i, name, &size, &crc);
      EXPECT_TRUE(std::u16string(name) == table.entries[i].name) << "entry " << i;
      EXPECT_EQ(size, table.entries[i].size) << "entry " << i;
      EXPECT_EQ(crc, table.entries[i].crc) << "entry " << i;
      EXPECT_EQ(isTableEntryLink(read, i), table.entries[i].kind == tableLayout::linkKind) << "entry " << i;
    }
  }
}

TEST(TableReader, RefusesEveryDamagedTableEvenForItsOwnBlock) {
  const SmallBlock block;
  for (const NamedTable &table : damagedTables(block.fingerprint)) {
    SCOPED_TRACE(table.what);
    TableOfContents read{};
    EXPECT_FALSE(readTableOfContents(bytesOf(table.bytes), table.bytes.size(), &read));
    EXPECT_FALSE(openTableOfContents(bytesOf(table.bytes), table.bytes.size(), bytesOf(block.bytes),
                                     block.bytes.size(), &read));
  }
}

}  // namespace
