// Unpacking a block in several frames on several threads: the same files as the block read in
// order, files left alone when unchanged, and nothing wrong left in place when a frame is damaged.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>
#endif
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "common/run_paths.h"
#include "payload/extract.h"
#include "payload/parallel_extract.h"
#include "payload/target_folder.h"
#include "payload/payload_stream.h"
#include "payload/table_of_contents.h"
#include "payload/target_lock.h"
#include "platform/platform.h"
#include "payload/warm_start.h"
#include "payload_blocks.h"
#include "test_files.h"
#include "test_home.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t frameSize = 65536;

const unsigned char *bytesOf(const std::string &text) { return reinterpret_cast<const unsigned char *>(text.data()); }

std::string narrow(const std::u16string &text) { return std::string(text.begin(), text.end()); }

class ParallelExtract : public testing::Test {
 public:
  void SetUp() override {
    root = makeTestFolder();
    target = root + "/target";
    fs::create_directories(target);
    setTarget(target);
    resetTestProfile();
    resetDirectoryMemo();
    childProgramPath[0] = 0;
    entries = {
        {u"main.exe", noiseBytes(100000, 1), {}},
        {u"empty-first.txt", "", {}},
        {u"a\\b\\c\\nested.txt", "deep", {}},
        // Larger than a frame: it lies in five frames, none of them whole at its ends.
        {u"data\\large.bin", noiseBytes(5 * frameSize - 1000, 2), {}},
        {u"data\\text.txt", std::string(3 * frameSize, 't'), {}},
        {u"empty.txt", "", {}},
    };
    for (int i = 0; i < 40; ++i) {
      entries.push_back({u"many\\file-" + widenAscii(std::to_string(i)) + u".bin", noiseBytes(3000 + 97 * i, 10 + i), {}});
    }
    makeBlocks();
  }

  // The anchor of the last run holds its folders (on Windows none of them can be removed while it
  // does), as a launcher's does until it ends: let go before removing them.
  void TearDown() override {
    forgetTargetDirectoryTrust();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  void setTarget(const std::string &path) {
    const std::u16string wide = launcherPath(path);
    wide.copy(targetDirectory, wide.size());
    targetDirectory[wide.size()] = 0;
  }

  // The same stream as one frame and as frames of frameSize bytes, with their tables.
  void makeBlocks(int level = 3) {
    stream = makeEntryStream(entries);
    oneFrameBlock = makeBlock(compressFrame(stream));
    oneFrameTable = makeTable(entries, oneFrameBlock);
    block = makeBlock(compressFrames(stream, frameSize, &frames, level));
    table = makeTable(entries, block, frames);
  }

  bool unpackInParallel() { return unpackInParallel(table, block); }
  bool unpackInParallel(const std::string &tableBytes, const std::string &blockBytes) {
    forgetTargetDirectoryTrust();
    trustTargetDirectory();
    resetDirectoryMemo();
    childProgramPath[0] = 0;
    return extractEntriesInParallelOver(bytesOf(tableBytes), tableBytes.size(), bytesOf(blockBytes), blockBytes.size());
  }

  // Reads the block in order, as a launcher without the frame list does.
  void unpackInOrder(const std::string &blockBytes) {
    forgetTargetDirectoryTrust();
    trustTargetDirectory();
    resetDirectoryMemo();
    childProgramPath[0] = 0;
    openPayloadStreamOver(bytesOf(blockBytes), blockBytes.size());
    extractEntries();
    closePayloadStream();
  }

  fs::path pathOf(const std::u16string &name) const { return entryPathBelow(target, narrow(name)); }

  // Every entry's file holds its content, and nothing else lies in the target (no temporary).
  void expectEveryFileRight() const {
    size_t files = 0;
    for (const auto &item : fs::recursive_directory_iterator(target)) files += item.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, entries.size()) << "no file missing, none left over";
    for (const TestEntry &entry : entries) {
      SCOPED_TRACE(narrow(entry.name));
      EXPECT_TRUE(fs::is_regular_file(pathOf(entry.name)));
      EXPECT_TRUE(readWholeFile(pathOf(entry.name).string()) == entry.content);
    }
  }

  // No file is under its own name with other bytes: each is right or missing.
  void expectNoWrongFile() const {
    for (const TestEntry &entry : entries) {
      SCOPED_TRACE(narrow(entry.name));
      if (fs::is_regular_file(pathOf(entry.name))) EXPECT_TRUE(readWholeFile(pathOf(entry.name).string()) == entry.content);
    }
    for (const auto &item : fs::recursive_directory_iterator(target)) {
      EXPECT_EQ(item.path().filename().string().rfind("~unpack.", 0), std::string::npos) << item.path();
    }
  }

#ifndef _WIN32
  void expectUnpackFailureUnderFileSizeLimit(rlim_t limit);
#endif

  std::string root;
  std::string target;
  std::vector<TestEntry> entries;
  std::string stream;
  std::string oneFrameBlock;
  std::string oneFrameTable;
  std::vector<TestFrame> frames;
  std::string block;
  std::string table;
};

#ifndef _WIN32
// An entry whose path fills the path buffer to its last unit is unpacked in frames; one that
// would not fit leaves the block, with nothing written, to the ordered read (which ends the run).
// Only POSIX lets a folder's path come this close to the capacity without a long-path form.
TEST_F(ParallelExtract, EntryPathsAroundThePathCapacity) {
  struct Case {
    size_t total;  // the edge entry's whole path
    bool inFrames;
  } cases[] = {{pathCapacity - 2, true}, {pathCapacity - 1, true}, {pathCapacity, false}, {pathCapacity + 1, false}};
  const std::u16string name(100, u'n');
  for (const Case &c : cases) {
    SCOPED_TRACE("path of " + std::to_string(c.total) + " units");
    std::string folder = root + "/edge" + std::to_string(c.total);
    const size_t folderUnits = c.total - 1 - name.size();
    while (folder.size() < folderUnits) {
      folder += "/" + std::string(std::min<size_t>(200, folderUnits - folder.size() - 1), 'e');
    }
    ASSERT_EQ(folder.size(), folderUnits);
    fs::create_directories(folder);
    setTarget(folder);
    entries = {{u"a", noiseBytes(3000, 3), {}}, {name, "at the edge", {}}};
    stream = makeEntryStream(entries);
    block = makeBlock(compressFrames(stream, 1024, &frames));
    table = makeTable(entries, block, frames);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(unpackInParallel(), c.inFrames);
    if (c.inFrames) {
      EXPECT_EQ(readWholeFile(folder + "/" + narrow(name)), "at the edge");
      EXPECT_EQ(readWholeFile(folder + "/a"), entries[0].content);
    } else {
      EXPECT_TRUE(fs::is_empty(folder)) << "something was written before the path was found too long";
    }
    forgetTargetDirectoryTrust();
  }
}
#endif

TEST_F(ParallelExtract, ManyFramesUnpackToTheSameTreeAsOneFrameReadInOrder) {
  ASSERT_GE(frames.size(), 8u);
  struct Way {
    const char *what;
    std::function<void(ParallelExtract &)> unpack;
  };
  const Way ways[] = {
      {"frames on threads", [](ParallelExtract &t) { EXPECT_TRUE(t.unpackInParallel()); }},
      {"frames read in order, as a launcher without the frame list reads them",
       [](ParallelExtract &t) { t.unpackInOrder(t.block); }},
      {"one frame read in order",
       [](ParallelExtract &t) {
         EXPECT_FALSE(t.unpackInParallel(t.oneFrameTable, t.oneFrameBlock)) << "no frame list: left to the reader";
         EXPECT_TRUE(fs::is_empty(t.target)) << "and nothing written";
         t.unpackInOrder(t.oneFrameBlock);
       }},
  };
  for (const Way &way : ways) {
    SCOPED_TRACE(way.what);
    forgetTargetDirectoryTrust();
    fs::remove_all(target);
    fs::create_directories(target);
    way.unpack(*this);
    expectEveryFileRight();
    EXPECT_EQ(std::u16string(childProgramPath), launcherPath(pathOf(u"main.exe").string()));
  }
}

TEST_F(ParallelExtract, FilesInPlaceAreLeftAloneAndAChangedOneIsRewrittenWhole) {
  ASSERT_TRUE(unpackInParallel());
  ageFilesBelow(target);
  ASSERT_TRUE(unpackInParallel());
  for (const TestEntry &entry : entries) EXPECT_TRUE(isAgedFile(pathOf(entry.name))) << narrow(entry.name);

  // One byte of the file that lies in five frames, and one small file.
  std::string large = readWholeFile(pathOf(u"data\\large.bin").string());
  large[3 * frameSize] ^= 0x5A;
  writeWholeFile(pathOf(u"data\\large.bin").string(), large);
  writeWholeFile(pathOf(u"many\\file-7.bin").string(), "short");
  ageFilesBelow(target);
  ASSERT_TRUE(unpackInParallel());
  expectEveryFileRight();
  for (const TestEntry &entry : entries) {
    const bool changed = entry.name == u"data\\large.bin" || entry.name == u"many\\file-7.bin";
    EXPECT_EQ(isAgedFile(pathOf(entry.name)), !changed) << narrow(entry.name);
  }
}

// A start that finds the folder unchecked (as one that waited for another launcher's lock on a
// first start) writes only what is missing or wrong, whether or not the first file is among them.
TEST_F(ParallelExtract, AStartOverAPartlyWrittenFolderWritesOnlyWhatIsMissing) {
  const struct {
    const char *what;
    std::vector<std::u16string> missing;
  } cases[] = {
      {"the first file missing", {u"main.exe", u"many\\file-3.bin", u"data\\large.bin"}},
      {"the first file in place", {u"many\\file-39.bin", u"data\\text.txt", u"empty.txt"}},
      {"only the first file missing", {u"main.exe"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target);
    fs::create_directories(target);
    ASSERT_TRUE(unpackInParallel());
    for (const std::u16string &name : c.missing) ASSERT_TRUE(fs::remove(pathOf(name)));
    ageFilesBelow(target);
    ASSERT_TRUE(unpackInParallel());
    expectEveryFileRight();
    for (const TestEntry &entry : entries) {
      const bool missing = std::find(c.missing.begin(), c.missing.end(), entry.name) != c.missing.end();
      EXPECT_EQ(isAgedFile(pathOf(entry.name)), !missing) << narrow(entry.name);
    }
  }
}

// A damaged frame in the middle ends the run with the decode message; every file under its own
// name is right, the next warm check does not take the cache for complete, and the next start
// with a sound block repairs it.
TEST_F(ParallelExtract, DamagedFrameGivesTheDecodeMessageAndLeavesNoWrongFile) {
  // Level 1 stores noise in raw blocks, where a changed byte still decodes, to other bytes.
  makeBlocks(1);
  // A frame in the middle of the block that the file of five frames fills: noise, stored raw.
  const TestFrame &middle = frames[2];
  ASSERT_GT(frames.size(), 4u);
  const size_t header = ZSTD_frameHeaderSize(block.data() + middle.blockOffset, middle.blockLength);
  ASSERT_FALSE(ZSTD_isError(header));
  struct Damage {
    const char *what;
    size_t offset;      // in the block
    unsigned char xorWith;
    bool stillDecodes;  // only the check of what was written can find it
  };
  const Damage damages[] = {
      {"a block header of a reserved type", middle.blockOffset + header, 0x06, false},
      {"a byte of raw content", middle.blockOffset + middle.blockLength / 2, 0x01, true},
  };
  for (const Damage &damage : damages) {
    SCOPED_TRACE(damage.what);
    forgetTargetDirectoryTrust();
    fs::remove_all(target);
    fs::create_directories(target);
    std::string damaged = block;
    damaged[damage.offset] = static_cast<char>(damaged[damage.offset] ^ damage.xorWith);
    std::string content(middle.contentSize, '\0');
    const size_t decoded = ZSTD_decompress(&content[0], content.size(), damaged.data() + middle.blockOffset,
                                           middle.blockLength);
    ASSERT_EQ(!ZSTD_isError(decoded) && decoded == middle.contentSize, damage.stillDecodes);
    // The damage lies where no fingerprint looks, so the table still belongs to the block.
    const std::string damagedTable = makeTable(entries, damaged, frames);
    ASSERT_EQ(damagedTable, table);
    EXPECT_EXIT(
        {
          sendStandardOutputToStandardError();
          unpackInParallel(table, damaged);
        },
        testing::ExitedWithCode(2), "^Error, couldn't decode attached data.\r?\n$");
    expectNoWrongFile();
    childProgramPath[0] = 0;
    EXPECT_FALSE(checkFilesInPlaceOver(bytesOf(table), table.size(), bytesOf(block), block.size()));
    ASSERT_TRUE(unpackInParallel());
    expectEveryFileRight();
  }
}

// A file in more frames than there are decoders: the decoders take frames from lanes far apart in
// the stream, one from each in turn, and every frame is still decoded once and every piece written
// where it belongs; a damaged frame in any lane ends the start with the decode message.
TEST_F(ParallelExtract, AFileInMoreFramesThanDecodersUnpacksFromLanes) {
  entries = {
      {u"main.exe", noiseBytes(100000, 1), {}},
      {u"data\\long.bin", noiseBytes(3 * parallelDecodersMax * frameSize - 777, 2), {}},
      {u"data\\after.bin", noiseBytes(2 * frameSize + 555, 3), {}},
      {u"tail.txt", "tail", {}},
  };
  // Level 1 stores noise in raw blocks, where a changed byte still decodes, to other bytes.
  makeBlocks(1);
  ASSERT_GT(frames.size(), 3 * parallelDecodersMax);
  struct Damage {
    const char *what;
    size_t frame;  // frames.size(): none
  };
  const Damage damages[] = {
      {"no damage", frames.size()},
      {"in the first lane's second frame", 1},
      {"in a frame of the last lane", frames.size() - 2},
      {"in the last frame", frames.size() - 1},
  };
  for (const Damage &damage : damages) {
    SCOPED_TRACE(damage.what);
    forgetTargetDirectoryTrust();
    fs::remove_all(target);
    fs::create_directories(target);
    if (damage.frame == frames.size()) {
      EXPECT_TRUE(unpackInParallel());
      expectEveryFileRight();
      continue;
    }
    const TestFrame &hit = frames[damage.frame];
    std::string damaged = block;
    const size_t at = hit.blockOffset + hit.blockLength / 2;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    EXPECT_EXIT(
        {
          sendStandardOutputToStandardError();
          unpackInParallel(table, damaged);
        },
        testing::ExitedWithCode(2), "^Error, couldn't decode attached data.\r?\n$");
    expectNoWrongFile();
    // The file that holds the damaged byte (raw blocks keep the content's order) is missing.
    const uint64_t damagedAt = hit.streamOffset + hit.contentSize / 2;
    uint64_t recordAt = 0;
    for (const TestEntry &entry : entries) {
      const uint64_t contentAt = recordAt + recordStreamLength(entry.name.size(), 0);
      recordAt = contentAt + entry.content.size();
      if (damagedAt >= contentAt && damagedAt < recordAt) EXPECT_FALSE(fs::exists(pathOf(entry.name))) << narrow(entry.name);
    }
  }
}

// Every small file stored with a CRC its bytes do not have: the threads writing one frame find
// theirs wrong at about the same time, each reports it, and one report is kept.
TEST_F(ParallelExtract, ManyWrongFilesOfOneFrameEndWithOneDecodeMessageAndNoWrongFile) {
  for (TestEntry &entry : entries) {
    if (entry.name.rfind(u"many\\", 0) == 0) entry.crc = 0x12345678;
  }
  makeBlocks();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EXIT(
        {
          sendStandardOutputToStandardError();
          unpackInParallel();
        },
        testing::ExitedWithCode(2), "^Error, couldn't decode attached data.\r?\n$");
    expectNoWrongFile();
  }
}

TEST_F(ParallelExtract, AFileThatCannotBeWrittenGivesTheWriteMessage) {
  // A folder where a file goes, for a file in one frame and for one in several.
  for (const char16_t *name : {u"a\\b\\c\\nested.txt", u"data\\large.bin"}) {
    SCOPED_TRACE(narrow(name));
    fs::remove_all(target);
    fs::create_directories(pathOf(name) / "inside");
    // The path as a pattern would need its every special character escaped: its last name will do.
    const std::string expected = "^Error, failed to open '.*" + pathOf(name).filename().string() + "' for writing.";
    EXPECT_EXIT(unpackInParallel(), testing::ExitedWithCode(2), expected + "\r?\n$");
    expectNoWrongFile();
  }
}

// More folders than any fixed memory of swept folders would hold, and in the last one a file that
// lies in several frames, followed by another file of that folder: the temporary opened for the
// first before decoding must outlive the second's preparation.
TEST_F(ParallelExtract, ManyFoldersKeepTheTemporariesOfThisRun) {
  const int folders = 1100;
  entries = {{u"main.exe", noiseBytes(1000, 1), {}}};
  char name[32];
  for (int i = 0; i < folders; ++i) {
    snprintf(name, sizeof name, "f%04d\\x.txt", i);
    entries.push_back({widenAscii(name), std::to_string(i), {}});
  }
  entries.push_back({u"zzz\\a", noiseBytes(3 * frameSize, 3), {}});
  entries.push_back({u"zzz\\b", "after the spread file", {}});
  makeBlocks();
  ASSERT_GT(frames.size(), 3u);
  // In a child process: a run that ends with an error must not end the test before its clean-up.
  EXPECT_EXIT(
      {
        sendStandardOutputToStandardError();
        std::exit(unpackInParallel() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");
  expectEveryFileRight();
}

// A file in several frames whose content begins or ends exactly where a frame does: each piece
// lands in its place and the pieces' CRCs combine to the stored one.
TEST_F(ParallelExtract, AFileBeginningOrEndingExactlyAtAFrameBoundaryIsWrittenWhole) {
  const uint64_t mainHeader = recordStreamLength(8, 0);     // "main.exe"
  const uint64_t spreadHeader = recordStreamLength(10, 0);  // "spread.bin"
  struct Layout {
    const char *what;
    uint64_t start;  // of the spread file's content in the stream
    uint64_t end;
  };
  const Layout layouts[] = {
      {"starts at a frame's start", frameSize, 3 * frameSize - 100},
      {"ends at a frame's end", frameSize - 500, 3 * frameSize},
      {"starts and ends at frame boundaries", frameSize, 3 * frameSize},
      {"starts and ends inside frames", frameSize - 500, 3 * frameSize - 100},
  };
  for (const Layout &layout : layouts) {
    SCOPED_TRACE(layout.what);
    entries = {
        {u"main.exe", noiseBytes(layout.start - spreadHeader - mainHeader, 3), {}},
        {u"spread.bin", noiseBytes(layout.end - layout.start, 4), {}},
        {u"after.txt", "after", {}},
    };
    makeBlocks();
    fs::remove_all(target);
    fs::create_directories(target);
    // A piece put in the wrong place ends the run with the decode message: in a child process.
    EXPECT_EXIT(
        {
          sendStandardOutputToStandardError();
          exit(unpackInParallel() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    expectEveryFileRight();
  }
}

// A frame listed longer than its Zstandard frame carries bytes no decoder reads: the block is not
// what the table says, and the run ends with the decode message.
TEST_F(ParallelExtract, AFrameListedLongerThanItsZstandardFrameGivesTheDecodeMessage) {
  std::string framesBytes = compressFrames(stream, frameSize, &frames);
  ASSERT_GT(frames.size(), 4u);
  const std::string extra("\x01\x02\x03\x04", 4);
  for (size_t grown : {size_t{2}, frames.size() - 1}) {
    SCOPED_TRACE("frame " + std::to_string(grown));
    std::vector<TestFrame> listed = frames;
    listed[grown].blockLength += extra.size();
    for (size_t later = grown + 1; later < listed.size(); ++later) listed[later].blockOffset += extra.size();
    std::string grownFrames = framesBytes;
    grownFrames.insert(frames[grown].blockOffset - 3 + frames[grown].blockLength, extra);
    const std::string grownBlock = makeBlock(grownFrames);
    const std::string grownTable = makeTable(entries, grownBlock, listed);
    fs::remove_all(target);
    fs::create_directories(target);
    EXPECT_EXIT(
        {
          sendStandardOutputToStandardError();
          unpackInParallel(grownTable, grownBlock);
        },
        testing::ExitedWithCode(2), "^Error, couldn't decode attached data.\r?\n$");
    expectNoWrongFile();
  }
}

#ifndef _WIN32
// Unpacks in frames with writes past limit bytes refused: the start must end with the unpack
// message, naming the system's error, and status 2.
void ParallelExtract::expectUnpackFailureUnderFileSizeLimit(rlim_t limit) {
  EXPECT_EXIT(
      {
        sendStandardOutputToStandardError();
        signal(SIGXFSZ, SIG_IGN);
        rlimit small;
        small.rlim_cur = small.rlim_max = limit;
        setrlimit(RLIMIT_FSIZE, &small);
        unpackInParallel();
      },
      testing::ExitedWithCode(2), "^Error, couldn't unpack file to target path. \\(\\[Error [0-9]+\\] .*\\)\r?\n$");
}

// A write the system refuses (here: past the process's file size limit) ends the run with the
// unpack message, and the file it was writing leaves no temporary behind.
TEST_F(ParallelExtract, AFailedWriteGivesTheUnpackMessageAndLeavesNoTemporary) {
  constexpr rlim_t limit = 20000;
  entries = {
      {u"main.exe", noiseBytes(1000, 5), {}},
      {u"in-one-frame.bin", noiseBytes(30000, 6), {}},  // above the limit, inside the first frame
  };
  for (int i = 0; i < 40; ++i) {
    entries.push_back({u"small\\file-" + widenAscii(std::to_string(i)) + u".bin", noiseBytes(1000, 20 + i), {}});
  }
  makeBlocks();
  ASSERT_GE(frames.size(), 2u);
  ASSERT_LT(recordStreamLength(8, 1000) + recordStreamLength(16, 30000), frameSize);
  expectUnpackFailureUnderFileSizeLimit(limit);
  EXPECT_FALSE(fs::exists(pathOf(u"in-one-frame.bin")));
  expectNoWrongFile();
}

// A file in more frames than there are decoders, whose pieces several threads write in turn: the
// write that fails past the size limit hands the turn on, the others end, and the start reports
// the failure with nothing left behind.
TEST_F(ParallelExtract, AFailedPieceOfAFileInManyFramesEndsTheStartWithTheUnpackMessage) {
  constexpr rlim_t limit = 5 * frameSize;
  entries = {
      {u"main.exe", noiseBytes(1000, 5), {}},
      {u"data\\long.bin", noiseBytes(3 * parallelDecodersMax * frameSize - 777, 2), {}},
  };
  makeBlocks();
  ASSERT_GT(frames.size(), 3 * parallelDecodersMax);
  expectUnpackFailureUnderFileSizeLimit(limit);
  EXPECT_FALSE(fs::exists(pathOf(u"data\\long.bin")));
  expectNoWrongFile();
}
#endif

#ifndef _WIN32
// A target folder that others may write in, made before the unpacking starts (by another user,
// say): neither way of unpacking writes a byte into it.
TEST_F(ParallelExtract, AFolderOthersMayWriteInIsRefusedBeforeAnythingIsWritten) {
  struct Way {
    const char *what;
    std::function<void(ParallelExtract &)> unpack;
  };
  const Way ways[] = {
      {"frames on threads", [](ParallelExtract &t) { t.unpackInParallel(); }},
      {"frames read in order", [](ParallelExtract &t) { t.unpackInOrder(t.block); }},
  };
  for (const Way &way : ways) {
    SCOPED_TRACE(way.what);
    fs::remove_all(target);
    fs::create_directories(target);
    fs::permissions(target, fs::perms::all);
    EXPECT_EXIT(
        {
          sendStandardOutputToStandardError();
          way.unpack(*this);
        },
        testing::ExitedWithCode(2), "is not safe to use .*writable by others");
    EXPECT_TRUE(fs::is_empty(target));
  }
}

// True once a thread of this process waits for a folder's lock: the kernel lists the waiter.
bool aThreadWaitsForALock() {
  std::ifstream locks("/proc/locks");
  const std::string pid = " " + std::to_string(getpid()) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(pid) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A first start finds the folder missing and puts its lock off; another launcher makes the folder,
// locks it and writes every file while this one waits. Once it has the lock, it writes nothing.
TEST_F(ParallelExtract, AStartThatWaitedForTheFolderItsHolderFilledWritesNoneOfItsFiles) {
  fs::remove_all(target);
  forgetTargetDirectoryTrust();
  lockTargetDirectory();
  // The other launcher.
  fs::create_directories(target);
  fs::permissions(target, fs::perms::owner_all);
  const std::u16string wideTarget = launcherPath(target);
  AnchoredFolder othersAnchor = nullptr;
  ASSERT_EQ(anchorDirectory(wideTarget.c_str(), false, nullptr, &othersAnchor, nullptr, 0), DirectoryTrust::trusted);
  DirectoryLock held = lockDirectory(othersAnchor);
  // The lock is the folder's own open file: it outlasts the anchor, which this start makes anew.
  forgetDirectoryAnchor();
  ASSERT_NE(held, nullptr);
  bool unpacked = false;
  std::thread waiting([&] { unpacked = unpackInParallel(); });
  for (int i = 0; i < 1000 && !aThreadWaitsForALock(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool seenWaiting = aThreadWaitsForALock();
  std::map<std::u16string, fs::file_time_type::rep> written;
  std::map<std::u16string, ino_t> inodes;
  for (const TestEntry &entry : entries) {
    fs::create_directories(pathOf(entry.name).parent_path());
    ASSERT_TRUE(writeWholeFile(pathOf(entry.name).string(), entry.content));
  }
  ageFilesBelow(target);
  for (const TestEntry &entry : entries) {
    struct stat status;
    ASSERT_EQ(stat(pathOf(entry.name).c_str(), &status), 0);
    inodes[entry.name] = status.st_ino;
  }
  unlockDirectory(held);
  waiting.join();
  unlockTargetDirectory();
  ASSERT_TRUE(seenWaiting) << "the start never waited for the lock";
  EXPECT_TRUE(unpacked);
  expectEveryFileRight();
  for (const TestEntry &entry : entries) {
    SCOPED_TRACE(narrow(entry.name));
    struct stat status;
    ASSERT_EQ(stat(pathOf(entry.name).c_str(), &status), 0);
    EXPECT_EQ(status.st_ino, inodes[entry.name]) << "replaced";
    EXPECT_TRUE(isAgedFile(pathOf(entry.name))) << "written";
  }
}
#endif

}  // namespace
