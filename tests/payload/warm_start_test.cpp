// The warm start: the files a table of contents lists are checked before the block is read, and a
// start goes without the block only when extraction itself would have written nothing.
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "common/run_paths.h"
#include "payload/extract.h"
#include "payload/payload_stream.h"
#include "payload/table_of_contents.h"
#include "payload/warm_start.h"
#include "payload_blocks.h"
#include "table_bytes.h"
#include "test_files.h"
#include "test_home.h"

namespace fs = std::filesystem;

namespace {

const unsigned char *bytesOf(const std::string &text) { return reinterpret_cast<const unsigned char *>(text.data()); }

std::string narrow(const std::u16string &text) { return std::string(text.begin(), text.end()); }

// Runs extraction and the check inside the test process, both working on the global
// targetDirectory and childProgramPath. The entries are the source of truth: block and table are
// built from them, and files on disk are compared with them. The members are public because the
// change functions below reach them through a WarmStart reference.
class WarmStart : public testing::Test {
 public:
  void SetUp() override {
    target = scratch.path;
    setTarget(target);
    resetTestProfile();
    resetDirectoryMemo();
    childProgramPath[0] = 0;
    // The order matters: tests refer to entries by index, and the byte offsets in the damaged
    // tables rely on "main.exe", eight units long, being first.
    entries = {
        {u"main.exe", noiseBytes(100000, 1), {}},
        {u"a\\b\\c\\nested.txt", "deep", {}},
        {u"empty.txt", "", {}},
        {u"lib\\two-chunks.dll", noiseBytes(65536, 2), {}},
        {u"data\\large.bin", noiseBytes(2500001, 4), {}},
    };
    useEntries();
  }

  void setTarget(const std::string &path) {
    const std::u16string wide = launcherPath(path);
    // copy writes no terminator, so the next line adds it; otherwise the tail of a longer earlier
    // path would remain.
    wide.copy(targetDirectory, wide.size());
    targetDirectory[wide.size()] = 0;
  }

  // Has to be called after any change to the entries. The block comes first because the table
  // carries a fingerprint of it.
  void useEntries() {
    block = makeBlock(compressFrame(makeEntryStream(entries)));
    table = makeTable(entries, block);
  }

  // Unpacks the block as a start that reads it does.
  void unpack() {
    // A test may have deleted folders since the last unpacking, so the remembered ones are
    // dropped, as in a new process.
    resetDirectoryMemo();
    childProgramPath[0] = 0;
    openPayloadStreamOver(bytesOf(block), block.size());
    extractEntries();
    closePayloadStream();
  }

  bool check() { return check(table); }
  bool check(const std::string &tableBytes) {
    // Clears the path that an earlier unpacking left, so that a path found afterwards was set by
    // this check.
    childProgramPath[0] = 0;
    return checkFilesInPlaceOver(bytesOf(tableBytes), tableBytes.size(), bytesOf(block), block.size());
  }

  fs::path pathOf(const std::u16string &name) const { return entryPathBelow(target, narrow(name)); }

  void ageEverything() { ageFilesBelow(target); }

  // True when no file was written since ageEverything.
  bool nothingWritten() const {
    for (const TestEntry &entry : entries) {
      // A missing file is not aged either, so a deleted file also makes this false.
      if (!isAgedFile(pathOf(entry.name))) return false;
    }
    return true;
  }

  void expectEveryFileRight() const {
    for (const TestEntry &entry : entries) {
      SCOPED_TRACE(narrow(entry.name));
      EXPECT_TRUE(fs::is_regular_file(pathOf(entry.name)));
      EXPECT_TRUE(readWholeFile(pathOf(entry.name).string()) == entry.content);
    }
  }

  ScratchFolder scratch = ScratchFolder::adopting(makeTestFolder());
  std::string target;
  std::vector<TestEntry> entries;
  std::string block;
  std::string table;
};

TEST_F(WarmStart, EveryFileInPlaceSetsTheChildProgramAsExtractionWould) {
  unpack();
  const std::u16string extracted = childProgramPath;
  ageEverything();
  ASSERT_TRUE(check());
  EXPECT_EQ(std::u16string(childProgramPath), extracted);
  EXPECT_EQ(std::u16string(childProgramPath), launcherPath(pathOf(u"main.exe").string()));
  EXPECT_TRUE(nothingWritten());
  expectEveryFileRight();
}

#ifndef _WIN32
// A link is in place only as a link holding its text: whatever else is there, or what it leads to,
// is never taken for it, and a user's link to a folder outside is read as itself. (Blocks for
// Windows hold no links: a Windows launcher makes none.)
TEST_F(WarmStart, ALinkIsMeasuredByItsTextNeverByWhatItLeadsTo) {
  entries.push_back({u"bin\\large", linkContentOf("../data/large.bin"), {}, true});
  useEntries();
  unpack();
  const fs::path link = pathOf(u"bin\\large");
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(fs::read_symlink(link), fs::path("../data/large.bin"));
  ASSERT_TRUE(check());
  const ScratchFolder outside("warm-link-outside");
  struct Change {
    const char *what;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"another text leading to the same file", [&] { fs::create_symlink("../data/./large.bin", link); }},
      {"the file it led to in its place", [&] { fs::copy_file(pathOf(u"data\\large.bin"), link); }},
      {"a link to a folder outside", [&] { fs::create_directory_symlink(outside.path, link); }},
      {"a folder in its place", [&] { fs::create_directory(link); }},
  };
  for (const Change &change : changes) {
    SCOPED_TRACE(change.what);
    fs::remove_all(link);
    change.apply();
    EXPECT_FALSE(check());
  }
  fs::remove_all(link);
  unpack();
  EXPECT_TRUE(check());
  EXPECT_TRUE(fs::is_empty(outside.path));
}
#endif

TEST_F(WarmStart, AnEmptyTargetIsNotInPlace) {
  EXPECT_FALSE(check());
  EXPECT_EQ(childProgramPath[0], 0);
  EXPECT_TRUE(fs::is_empty(target)) << "the check writes nothing";
}

// Each change is found; the start that then reads the block repairs it, and the next start goes
// without the block again. The check says "in place" exactly when that read writes nothing.
TEST_F(WarmStart, ChangedFilesAreFoundAndTheRepairedCacheIsInPlaceAgain) {
  struct Change {
    const char *what;
    std::function<void(WarmStart &)> apply;
  };
  // Each change starts from a cache that the round before has repaired. Between them they cover
  // wrong content of the right size, sizes one byte too large and too small, and files that are
  // gone, with the empty entry tested separately because it has no content to compare.
  const Change changes[] = {
      {"a byte changed, same size",
       [](WarmStart &t) {
         std::string bytes = readWholeFile(t.pathOf(u"data\\large.bin").string());
         // The size stays 2500001 and the changed byte lies far into the file, so a check of the
         // size or of the beginning alone would miss it.
         bytes[2000000] ^= 0x55;
         writeWholeFile(t.pathOf(u"data\\large.bin").string(), bytes);
       }},
      {"a byte appended",
       [](WarmStart &t) {
         writeWholeFile(t.pathOf(u"main.exe").string(), t.entries[0].content + "x");
       }},
      {"a file cut short",
       [](WarmStart &t) {
         // One byte short of the entry's 65536.
         writeWholeFile(t.pathOf(u"lib\\two-chunks.dll").string(), t.entries[3].content.substr(0, 65535));
       }},
      {"a file deleted", [](WarmStart &t) { fs::remove(t.pathOf(u"a\\b\\c\\nested.txt")); }},
      {"a folder deleted", [](WarmStart &t) { fs::remove_all(t.pathOf(u"lib")); }},
      {"the empty entry's file deleted", [](WarmStart &t) { fs::remove(t.pathOf(u"empty.txt")); }},
      {"the empty entry's file filled", [](WarmStart &t) { writeWholeFile(t.pathOf(u"empty.txt").string(), "z"); }},
      {"the first file deleted", [](WarmStart &t) { fs::remove(t.pathOf(u"main.exe")); }},
  };
  unpack();
  for (const Change &change : changes) {
    SCOPED_TRACE(change.what);
    change.apply(*this);
    EXPECT_FALSE(check());
    EXPECT_EQ(childProgramPath[0], 0) << "no child program from a failed check";
    // Ageing comes between the change and the unpacking. Without it the changed file would itself
    // look freshly written, and the test could not tell whether the unpacking wrote anything.
    ageEverything();
    unpack();
    EXPECT_FALSE(nothingWritten()) << "the read of the block rewrote the file";
    expectEveryFileRight();
    // Aged again so that a write by the check itself would show.
    ageEverything();
    EXPECT_TRUE(check());
    EXPECT_TRUE(nothingWritten());
  }
}

// A table naming a file outside the folder is never trusted, even when that file is in place:
// the block is then read, where the name ends the run.
TEST_F(WarmStart, ATableWithANameThatWouldLeaveTheFolderIsNotInPlace) {
  // The target moves one folder down, so "..\outside.txt" names a real file in the scratch folder
  // with the very content the table lists. Only the name is left as a reason to refuse it.
  const fs::path inner = fs::path(target) / "inner";
  fs::create_directories(inner);
  setTarget(inner.string());
  ASSERT_TRUE(writeWholeFile((inner / "main.exe").string(), entries[0].content));
  ASSERT_TRUE(writeWholeFile((fs::path(target) / "outside.txt").string(), "outside"));
  // The bad name is tried after and before a good entry, so that neither position lets it through.
  for (const std::vector<TestEntry> &named : {
           std::vector<TestEntry>{entries[0], {u"..\\outside.txt", "outside", {}}},
           std::vector<TestEntry>{{u"..\\outside.txt", "outside", {}}, entries[0]},
       }) {
    entries = named;
    // Block and table are rebuilt together, so the fingerprint matches and cannot be what refuses
    // the table.
    useEntries();
    EXPECT_FALSE(check()) << narrow(entries[0].name);
    EXPECT_EQ(childProgramPath[0], 0);
  }
}

TEST_F(WarmStart, AFileReplacedByAFolderIsNotInPlace) {
  unpack();
  fs::remove(pathOf(u"a\\b\\c\\nested.txt"));
  fs::create_directories(pathOf(u"a\\b\\c\\nested.txt") / "inside");
  EXPECT_FALSE(check());
  fs::remove(pathOf(u"empty.txt"));
  fs::create_directories(pathOf(u"empty.txt"));
  EXPECT_FALSE(check()) << "not even for an empty entry";
}

TEST_F(WarmStart, StoredCrcOneMatchesContentWhoseCrcIsZeroAndZeroMatchesToo) {
  // Four bytes whose CRC-32 is 0: the packer stores 1 for them; a block that stores 0 matches too.
  const std::string crcZeroContent("crc`\x8d\xbb\x11", 7);
  ASSERT_EQ(crcOf(crcZeroContent), 0u);
  // Both entries hold the same bytes; only the stored CRC differs, 1 here and 0 in the next.
  entries.push_back({u"crc-zero-as-one.bin", crcZeroContent, 1u});
  entries.push_back({u"crc-zero-as-zero.bin", crcZeroContent, 0u});
  useEntries();
  unpack();
  ageEverything();
  EXPECT_TRUE(check());
  // Reading the block has to accept both stored values as well, or it would rewrite the aged
  // files.
  unpack();
  EXPECT_TRUE(nothingWritten());
}

TEST_F(WarmStart, ManyFilesOnSeveralThreadsAreAllChecked) {
  for (int i = 0; i < 60; ++i) {
    // Size and seed both change with i, so no two of these files are alike: 1000 to 1059 bytes,
    // seeds 10 to 69.
    entries.push_back({u"many\\file-" + launcherPath(std::to_string(i)) + u".bin", noiseBytes(1000 + i, 10 + i), {}});
  }
  useEntries();
  unpack();
  ASSERT_TRUE(check());
  // One difference anywhere, the last entry too, is found whichever thread measures it.
  for (size_t changed : {size_t{0}, entries.size() / 2, entries.size() - 1}) {
    SCOPED_TRACE(changed);
    const std::string path = pathOf(entries[changed].name).string();
    // The replacement has the same length, so the content has to be measured to find it.
    writeWholeFile(path, std::string(entries[changed].content.size(), 'q'));
    EXPECT_FALSE(check());
    // Put back before the next round, so that each failed check has a single cause.
    writeWholeFile(path, entries[changed].content);
    EXPECT_TRUE(check());
  }
}

// Files larger than a piece are measured in pieces on several threads and the pieces' CRCs joined:
// a change in any piece, at a piece's edge, or pieces of the right bytes in the wrong order, is found.
TEST_F(WarmStart, LargeFilesMeasuredInPiecesAreFoundChangedAnywhere) {
  const size_t piece = size_t{64} << 20;
  // Each piece's bytes differ from the others', so exchanged pieces give another CRC.
  auto large = [&](size_t size, char first) {
    std::string bytes(size, first);
    for (size_t at = piece; at < size; at += piece) bytes[at] = static_cast<char>(first + at / piece);
    return bytes;
  };
  entries = {{u"main.exe", noiseBytes(1000, 1), {}},
             {u"big\\one-over.bin", large(piece + 1, 'a'), {}},
             {u"small.txt", "between", {}},
             {u"big\\three.bin", large(3 * piece - 5, 'k'), {}}};
  block = makeBlock(compressFrame(makeEntryStream(entries), FrameOptions{0, 0, 1}));
  table = makeTable(entries, block);
  unpack();
  ASSERT_TRUE(check());
  const struct {
    const char *what;
    size_t entry;
    size_t offset;
  } changes[] = {
      {"the byte after the first piece", 1, piece},
      {"the last byte of a piece", 3, piece - 1},
      {"a byte in the middle piece", 3, piece + 12345},
      {"the last byte of the last piece", 3, 3 * piece - 6},
  };
  for (const auto &change : changes) {
    SCOPED_TRACE(change.what);
    const std::string path = pathOf(entries[change.entry].name).string();
    std::string bytes = entries[change.entry].content;
    bytes[change.offset] ^= 0x20;
    writeWholeFile(path, bytes);
    EXPECT_FALSE(check());
    writeWholeFile(path, entries[change.entry].content);
    EXPECT_TRUE(check());
  }
  {
    SCOPED_TRACE("the first two pieces exchanged");
    const std::string path = pathOf(entries[3].name).string();
    const std::string &bytes = entries[3].content;
    writeWholeFile(path, bytes.substr(piece, piece) + bytes.substr(0, piece) + bytes.substr(2 * piece));
    EXPECT_FALSE(check());
    writeWholeFile(path, bytes);
    EXPECT_TRUE(check());
  }
}

TEST_F(WarmStart, ATableThatIsNotThisBlocksIsNotUsed) {
  unpack();
  // The unaltered table passes over these files, so each refusal below comes from the alteration
  // and not from the files.
  ASSERT_TRUE(check());
  // Works on a copy with one byte replaced; the fixture's table stays as it was for the next case.
  auto altered = [&](size_t offset, unsigned char value) {
    std::string bytes = table;
    bytes[offset] = static_cast<char>(value);
    return bytes;
  };
  struct Case {
    const char *what;
    std::string table;
  };
  std::vector<TestEntry> others = entries;
  // Same length as "deep", so the entry sizes in the two tables agree.
  others[1].content = "DEEP";
  const std::string otherBlock = makeBlock(compressFrame(makeEntryStream(others)));
  // The header takes 40 bytes and each entry 24, and this table has no frame list, so with five
  // entries the names begin at 160.
  const uint64_t firstNameOffset = 40 + 24 * entries.size();
  // The numbers are little-endian, so one byte is enough to change them. Setting byte 13 to 1
  // turns the entry count 5 into 261. In the first entry, 0x7F in the second byte moves the name
  // offset from 160 to 32672, far past the table's end, and 4 in the second byte of the name
  // length makes 8 units into 1032. The first name's terminator lies at 160 + 2 * 8, as a unit
  // takes two bytes.
  const Case cases[] = {
      {"none at all", std::string()},
      {"cut inside the header", table.substr(0, 31)},
      {"another signature", altered(3, 'X')},
      {"another version", altered(8, 1)},
      {"no entries", altered(12, 0)},
      {"more entries than it holds", altered(13, 1)},
      {"made from a block of another length", altered(16, static_cast<unsigned char>(table[16] + 1))},
      {"made from another block's start", altered(24, static_cast<unsigned char>(table[24] ^ 1))},
      {"made from another block's end", altered(28, static_cast<unsigned char>(table[28] ^ 1))},
      {"made from another block", makeTable(others, otherBlock)},
      {"a name outside the table", altered(40 + 12 + 1, 0x7F)},
      {"a name without its terminator", altered(firstNameOffset + 2 * 8, 'x')},
      {"an empty name", altered(40 + 16, 0)},
      {"a name over 1023 units", altered(40 + 17, 4)},
      {"cut inside the names", table.substr(0, table.size() - 1)},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_FALSE(check(test.table));
    EXPECT_EQ(childProgramPath[0], 0);
  }
}

TEST_F(WarmStart, APathTooLongForItsBufferLeavesTheDecisionToTheBlock) {
  // The target leaves room for "main.exe" but not for a longer name; the read of the block would
  // end the run there, so the check must not decide instead.
  unpack();
  std::u16string longTarget = launcherPath(target);
  // Leaves out the terminator, the separator and the 8 units of "main.exe", which then fills
  // pathCapacity exactly.
  longTarget.resize(pathCapacity - 1 - 1 - 8, u'x');
  longTarget.copy(targetDirectory, longTarget.size());
  targetDirectory[longTarget.size()] = 0;
  EXPECT_FALSE(check());
  EXPECT_EQ(childProgramPath[0], 0);
  std::vector<TestEntry> onlyMain = {entries[0]};
  // One unit more, and "main.exe" itself no longer fits; the table below therefore lists that
  // entry alone.
  longTarget.push_back(u'x');
  longTarget.copy(targetDirectory, longTarget.size());
  targetDirectory[longTarget.size()] = 0;
  const std::string mainTable = makeTable(onlyMain, block);
  EXPECT_FALSE(checkFilesInPlaceOver(bytesOf(mainTable), mainTable.size(), bytesOf(block), block.size()));
  // The buffer is global and outlives the test, so the real folder is put back.
  setTarget(target);
}

}  // namespace
