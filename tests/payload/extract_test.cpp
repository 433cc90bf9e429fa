// Unpacking entries below a target directory: what is written, what is left alone, what fails.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

#include "common/run_paths.h"
#include "payload/directories.h"
#include "payload/extract.h"
#include "payload/target_folder.h"
#include "payload/payload_stream.h"
#include "payload/safe_entry_names.h"
#include "payload/unpack_progress.h"
#include "platform/platform.h"
#include "payload_blocks.h"
#include "test_files.h"
#include "test_home.h"

namespace fs = std::filesystem;

namespace {

// Four bytes whose CRC-32 is 0 (the test checks this before relying on it).
const std::string crcZeroContent("crc`\x8d\xbb\x11", 7);

class ExtractEntries : public testing::Test {
 protected:
  void SetUp() override {
    target = scratch.path;
    setTarget(target);
    resetTestProfile();
    resetDirectoryMemo();
    childProgramPath[0] = 0;
  }

  void setTarget(const std::string &path) {
    const std::u16string wide = launcherPath(path);
    wide.copy(targetDirectory, wide.size());
    targetDirectory[wide.size()] = 0;
  }

  // Unpacks the stream as a fresh run does.
  void unpack(const std::string &stream) {
    block = makeBlock(compressFrame(stream));
    resetDirectoryMemo();
    childProgramPath[0] = 0;
    // The target folder is checked first, as a launcher's run does.
    forgetTargetDirectoryTrust();
    trustTargetDirectory();
    openPayloadStreamOver(reinterpret_cast<const unsigned char *>(block.data()), block.size());
    extractEntries();
    closePayloadStream();
  }

  fs::path pathOf(const std::string &name) const { return entryPathBelow(target, name); }

  std::string contentOf(const std::string &name) const { return readWholeFile(pathOf(name).string()); }

  void ageEverything() { ageFilesBelow(target); }

  bool isAged(const std::string &name) const { return isAgedFile(pathOf(name)); }

  ScratchFolder scratch = ScratchFolder::adopting(makeTestFolder());
  std::string target;
  std::string block;
};

std::vector<TestEntry> sampleEntries() {
  return {
      {u"main.exe", noiseBytes(100000, 1), {}},
      {u"a\\b\\c\\nested.txt", "deep", {}},
      {u"lib\\one-chunk.dll", noiseBytes(32768, 2), {}},
      {u"lib\\one-chunk-and-a-byte.dll", noiseBytes(32769, 3), {}},
      {u"data\\large.bin", noiseBytes(300001, 4), {}},
  };
}

std::string narrow(const std::u16string &text) { return std::string(text.begin(), text.end()); }

TEST_F(ExtractEntries, UnpacksEveryEntryByteExactlyAndRemembersTheFirst) {
  const auto entries = sampleEntries();
  unpack(makeEntryStream(entries));
  for (const TestEntry &entry : entries) {
    SCOPED_TRACE(narrow(entry.name));
    EXPECT_TRUE(contentOf(narrow(entry.name)) == entry.content);
  }
  EXPECT_EQ(std::u16string(childProgramPath), launcherPath(pathOf("main.exe").string()));
}

// The progress count reaches every content byte of the stream, whether the file was written or
// found in place (it is read past all the same), and nothing more.
TEST_F(ExtractEntries, CountsEveryContentByteWrittenOrFoundInPlace) {
  const auto entries = sampleEntries();
  uint64_t contentBytes = 0;
  for (const TestEntry &entry : entries) contentBytes += entry.content.size();
  for (const char *start : {"first", "unchanged"}) {
    SCOPED_TRACE(start);
    beginUnpackProgress(contentBytes);
    unpack(makeEntryStream(entries));
    EXPECT_EQ(unpackProgressDone(), contentBytes);
    endUnpackProgress();
  }
}

TEST_F(ExtractEntries, StreamThatBeginsWithTheEndRecordUnpacksNothing) {
  unpack(makeEntryStream({}));
  EXPECT_EQ(childProgramPath[0], 0);
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_EQ(directoryMemo.count, 0u);
}

TEST_F(ExtractEntries, SecondRunOverAnUnchangedTargetOpensNothingAndCreatesNoDirectory) {
  auto entries = sampleEntries();
  entries.push_back({u"crc-zero.bin", crcZeroContent, {}});
  const std::string stream = makeEntryStream(entries);
  unpack(stream);
  ageEverything();
  unpack(stream);
  for (const TestEntry &entry : entries) {
    SCOPED_TRACE(narrow(entry.name));
    EXPECT_TRUE(isAged(narrow(entry.name)));
    EXPECT_TRUE(contentOf(narrow(entry.name)) == entry.content);
  }
  // The memo is seeded by the first directory request of a run: none was made.
  EXPECT_EQ(directoryMemo.count, 0u);
  EXPECT_EQ(std::u16string(childProgramPath), launcherPath(pathOf("main.exe").string()));
}

TEST_F(ExtractEntries, FileOnDiskThatDiffersIsRewrittenWhole) {
  const std::string content = noiseBytes(70000, 9);
  struct Case {
    const char *what;
    std::string onDisk;
  };
  const Case cases[] = {
      {"longer other content", noiseBytes(200000, 10)},
      {"partly written by an interrupted run", content.substr(0, 32768)},
      {"same size, one byte differs", content.substr(0, 69999) + "!"},
      {"empty file", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(pathOf("dir"));
    ASSERT_TRUE(writeWholeFile(pathOf("dir\\file.bin").string(), c.onDisk));
    unpack(makeEntryStream({{u"dir\\file.bin", content, {}}}));
    EXPECT_TRUE(contentOf("dir\\file.bin") == content);
    EXPECT_EQ(fs::file_size(pathOf("dir\\file.bin")), content.size());
  }
}

TEST_F(ExtractEntries, FilesThatNoEntryNamesAreLeftAlone) {
  fs::create_directories(pathOf("sub"));
  ASSERT_TRUE(writeWholeFile(pathOf("extra.txt").string(), "mine"));
  ASSERT_TRUE(writeWholeFile(pathOf("sub\\keep.txt").string(), "also mine"));
  ageEverything();
  unpack(makeEntryStream({{u"main.exe", "program", {}}, {u"sub\\new.txt", "new", {}}}));
  EXPECT_EQ(contentOf("extra.txt"), "mine");
  EXPECT_EQ(contentOf("sub\\keep.txt"), "also mine");
  EXPECT_TRUE(isAged("extra.txt"));
  EXPECT_TRUE(isAged("sub\\keep.txt"));
  EXPECT_EQ(contentOf("sub\\new.txt"), "new");
}

TEST_F(ExtractEntries, EmptyAndCrcZeroContentAreUnpackedWhateverTheBlockStoresForThem) {
  ASSERT_EQ(crcOf(crcZeroContent), 0u);
  unpack(makeEntryStream({{u"main.exe", "x", {}},
                          {u"empty.txt", "", 1u},
                          {u"crc-zero.bin", crcZeroContent, 1u},
                          {u"stored-zero.txt", "", 0u}}));
  EXPECT_TRUE(fs::exists(pathOf("empty.txt")));
  EXPECT_EQ(fs::file_size(pathOf("empty.txt")), 0u);
  EXPECT_EQ(contentOf("crc-zero.bin"), crcZeroContent);
  EXPECT_EQ(existingFileCrc(launcherPath(pathOf("crc-zero.bin").string()).c_str()), 1u);
  EXPECT_EQ(existingFileCrc(launcherPath(pathOf("empty.txt").string()).c_str()), 0u);
  // Another builder may store 0 for empty content: a missing file must still be written.
  EXPECT_TRUE(fs::exists(pathOf("stored-zero.txt")));
  EXPECT_EQ(fs::file_size(pathOf("stored-zero.txt")), 0u);
}

TEST_F(ExtractEntries, EmptyAndCrcZeroFilesInPlaceAreLeftAloneWhicheverCrcIsStored) {
  const std::vector<TestEntry> entries = {{u"main.exe", "x", {}},
                                            {u"empty.txt", "", 1u},
                                            {u"stored-zero.txt", "", 0u},
                                            {u"crc-zero.bin", crcZeroContent, 1u},
                                            {u"crc-zero-stored-zero.bin", crcZeroContent, 0u}};
  unpack(makeEntryStream(entries));
  ageEverything();
  unpack(makeEntryStream(entries));
  for (const char *name : {"empty.txt", "stored-zero.txt", "crc-zero.bin", "crc-zero-stored-zero.bin"}) {
    EXPECT_TRUE(isAged(name)) << name;
  }
}

TEST_F(ExtractEntries, FileWithTheRightCrcButAnotherSizeIsRewritten) {
  // Empty content and crcZeroContent both have a CRC-32 of 0.
  ASSERT_TRUE(writeWholeFile(pathOf("empty.txt").string(), crcZeroContent));
  ASSERT_TRUE(writeWholeFile(pathOf("crc-zero.bin").string(), ""));
  unpack(makeEntryStream({{u"empty.txt", "", 0u}, {u"crc-zero.bin", crcZeroContent, 0u}}));
  EXPECT_EQ(fs::file_size(pathOf("empty.txt")), 0u);
  EXPECT_EQ(contentOf("crc-zero.bin"), crcZeroContent);
}

TEST_F(ExtractEntries, EmptyEntryTruncatesAFileThatDiffers) {
  ASSERT_TRUE(writeWholeFile(pathOf("was-full.txt").string(), "old content"));
  unpack(makeEntryStream({{u"was-full.txt", "", {}}}));
  EXPECT_EQ(fs::file_size(pathOf("was-full.txt")), 0u);
}

TEST_F(ExtractEntries, FileOfFourGigabytesAndMoreIsMeasuredWhole) {
  // The right first bytes followed by 4 GiB of anything (a sparse file costs no disk) must not
  // pass for the entry: the file is rewritten to its true size.
  const std::string content = "the real content";
  {
    ASSERT_TRUE(writeWholeFile(pathOf("big.bin").string(), content));
    std::error_code error;
    fs::resize_file(pathOf("big.bin"), (uint64_t{1} << 32) + content.size(), error);
    if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
  }
  EXPECT_NE(existingFileCrc(launcherPath(pathOf("big.bin").string()).c_str()), crcOf(content));
  unpack(makeEntryStream({{u"big.bin", content, {}}}));
  EXPECT_EQ(fs::file_size(pathOf("big.bin")), content.size());
  EXPECT_EQ(contentOf("big.bin"), content);
}

// A name of the given length in units, made of components short enough for any file system.
std::u16string longName(size_t units) {
  std::u16string name;
  while (name.size() < units) {
    if (!name.empty()) name += u'\\';
    const size_t part = std::min<size_t>(200, units - name.size());
    name += std::u16string(part, u'n');
  }
  return name;
}

TEST_F(ExtractEntries, NameOf1023UnitsIsAccepted) {
  const std::u16string name = longName(1023);
  ASSERT_EQ(name.size(), 1023u);
  // Unique content: a file left by an earlier run cannot pass for this one's.
  const std::string content = "long " + std::to_string(fs::file_time_type::clock::now().time_since_epoch().count());
  unpack(makeEntryStream({{name, content, {}}}));
  EXPECT_EQ(contentOf(narrow(name)), content);
}

TEST_F(ExtractEntries, NamesOf1024And1025UnitsAreADamagedStream) {
  for (size_t units : {1024u, 1025u}) {
    SCOPED_TRACE("name of " + std::to_string(units) + " units");
    const std::string stream = makeEntryStream({{longName(units), "too long", {}}});
    EXPECT_EXIT(
        {
          sendStandardOutputToStandardError();
          unpack(stream);
        },
        testing::ExitedWithCode(2), "Error, couldn't decode attached data\\.");
  }
}

// Names that would leave the target folder, or that one of the two systems would read so.
const char16_t *const unsafeNames[] = {
    u"..\\escaped.txt", u"sub\\..\\..\\escaped.txt", u"\\escaped.txt", u"\\\\server\\share\\x",
    u"C:\\escaped.txt", u"C:escaped.txt", u"../escaped.txt", u"sub/../../escaped.txt", u"/tmp/escaped.txt",
    u"sub\\\\x.txt", u"sub\\", u".\\x.txt", u"sub\\.\\x.txt", u"...\\x.txt", u".. \\x.txt", u". .",
    u"..",
};

TEST(SafeEntryNames, NamesThatStayInsideAreAcceptedAndEveryWayOutIsRefused) {
  const char16_t *const safe[] = {
      u"main.exe", u"a\\b\\c.txt", u".hidden", u"..data", u"x..", u"lib\\.config\\a", u"a b\\ c", u"~unpack.1.tmp",
      u"caf\u00e9\\\u00fcber.txt", u"ab:c",
  };
  for (const char16_t *name : safe) EXPECT_TRUE(isSafeEntryName(name)) << narrow(name);
  for (const char16_t *name : unsafeNames) EXPECT_FALSE(isSafeEntryName(name)) << narrow(name);
  EXPECT_FALSE(isSafeEntryName(u""));
}

// The first file is written, then the unsafe name ends the run before anything is written for it,
// inside the folder or out of it.
TEST_F(ExtractEntries, EntryNameThatWouldLeaveTheTargetIsADamagedStreamAndNothingIsWrittenForIt) {
  const fs::path inner = fs::path(target) / "inner";
  fs::create_directories(inner);
  setTarget(inner.string());
  for (const char16_t *name : unsafeNames) {
    SCOPED_TRACE(narrow(name));
    const std::string stream =
        makeEntryStream({{u"main.exe", "program", {}}, {name, "escaped", {}}, {u"after.txt", "after", {}}});
    EXPECT_EXIT(
        {
          sendStandardOutputToStandardError();
          unpack(stream);
        },
        testing::ExitedWithCode(2), "^Error, couldn't decode attached data\\.");
    EXPECT_EQ(filesBelow(target), std::vector<fs::path>{fs::path("inner") / "main.exe"});
    EXPECT_FALSE(fs::exists("/tmp/escaped.txt"));
  }
}

// Extends path by components of at most 200 units (any file system takes them) to exactly
// length units.
std::u16string extendedTo(std::u16string path, size_t length, char16_t separator) {
  while (path.size() < length) {
    size_t part = std::min<size_t>(200, length - path.size() - 1);
    // Never leave a single unit over: a further component needs a separator and a name.
    if (length - path.size() - 1 - part == 1) --part;
    path += separator;
    path += std::u16string(part, u'p');
  }
  return path;
}

// The folder for the paths at the edge of the path buffers. Windows reaches paths this long
// only in their "\\?\" form, and Wine only in its "\\?\unix\" form: it opens other paths through
// its prefix's drive folder, which makes the Linux path longer than Linux takes.
std::u16string edgeBase(const std::string &testFolder) {
#ifdef _WIN32
  if (runningUnderWine()) {
    std::u16string base = u"\\\\?\\unix" + widenAscii(TEST_BINARY_DIR "/payload-edge");
    for (char16_t &unit : base) {
      if (unit == u'/') unit = u'\\';
    }
    return base;
  }
  return u"\\\\?\\" + launcherPath(testFolder);
#else
  return launcherPath(testFolder);
#endif
}

// An entry path at the edge of the path buffers: a target folder below base plus an entry name
// that together hold total units, the name being one component or several.
struct EdgePath {
  std::u16string tagFolder;  // the folder below base that holds it all
  std::u16string target;
  std::u16string name;
  std::u16string full;  // the entry's path as the launcher forms it
};

EdgePath edgePath(const std::u16string &base, const std::string &tag, size_t total, size_t nameUnits) {
  EdgePath edge;
  edge.tagFolder = base + pathSeparator + widenAscii(tag);
  edge.target = extendedTo(edge.tagFolder, total - 1 - nameUnits, pathSeparator);
  edge.name = nameUnits <= 200 ? std::u16string(nameUnits, u'f') : extendedTo(u"n", nameUnits, u'\\');
  edge.full = edge.target + pathSeparator + edge.name;
  for (char16_t &unit : edge.full) {
    if (unit == u'\\') unit = pathSeparator;
  }
  return edge;
}

void setTargetText(const std::u16string &path) {
  path.copy(targetDirectory, path.size());
  targetDirectory[path.size()] = 0;
}

#ifdef _WIN32
// Makes the file with its folders through the system's own calls (the test library takes no
// "\\?\" paths); false when the system cannot hold it.
bool placeFile(const EdgePath &edge, const std::string &content) {
  // The system's calls reach a folder only from an anchored one: the folder that holds the tag's.
  const std::u16string base = edge.tagFolder.substr(0, edge.tagFolder.rfind(pathSeparator));
  AnchoredFolder anchor = nullptr;
  if (anchorDirectory(base.c_str(), false, nullptr, &anchor, nullptr, 0) != DirectoryTrust::trusted) return false;
  for (size_t at = edge.tagFolder.size(); at != std::u16string::npos; at = edge.full.find(pathSeparator, at + 1)) {
    createDirectory(anchor, edge.full.substr(0, at).c_str());
  }
  FileHandle file = createOutputFile(anchor, edge.full.c_str());
  if (file == nullptr) return false;
  const bool written = writeToFile(file, content.data(), static_cast<uint32_t>(content.size()));
  closeFile(file);
  // Measured as a launcher measures it: below its checked target folder.
  setTargetText(edge.target);
  forgetTargetDirectoryTrust();
  trustTargetDirectory();
  return written && existingFileMatches(edge.full.c_str(), content.size(), crcOf(content));
}
#endif

TEST_F(ExtractEntries, EntryPathsOf4094And4095UnitsAreUnpacked) {
  for (size_t total : {4094u, 4095u}) {
    for (size_t nameUnits : {1u, 700u}) {
      SCOPED_TRACE("path of " + std::to_string(total) + " units, name of " + std::to_string(nameUnits));
      const std::string tag = "c" + std::to_string(total) + "-" + std::to_string(nameUnits);
      const EdgePath edge = edgePath(edgeBase(target), tag, total, nameUnits);
      ASSERT_EQ(edge.full.size(), total);
      setTargetText(edge.target);
      // Unique content: a file left by an earlier run cannot pass for this one's.
      const std::string content =
          "edge " + std::to_string(fs::file_time_type::clock::now().time_since_epoch().count());
      unpack(makeEntryStream({{edge.name, content, {}}}));
      EXPECT_EQ(readWholeFile(narrow(edge.full)), content);
    }
  }
}

TEST_F(ExtractEntries, EntryPathsOf4096And4097UnitsEndTheRunAtOnce) {
  struct Case {
    size_t total;
    size_t nameUnits;
  } cases[] = {{4096u, 1u}, {4096u, 700u}, {4097u, 1u}, {4097u, 700u}};
  for (const Case &c : cases) {
    const size_t total = c.total;
    const size_t nameUnits = c.nameUnits;
    SCOPED_TRACE("path of " + std::to_string(total) + " units, name of " + std::to_string(nameUnits));
    const std::string tag = "c" + std::to_string(total) + "-" + std::to_string(nameUnits);
    const EdgePath edge = edgePath(edgeBase(target), tag, total, nameUnits);
    ASSERT_EQ(edge.full.size(), total);
    // Only a faulty build makes the folder, but one left by it must not fail the next run. Windows
    // may fail to remove paths this long; it can still move the folder aside.
    if (fs::exists(narrow(edge.tagFolder))) {
      std::error_code ignored;
      const std::string stamp = std::to_string(fs::file_time_type::clock::now().time_since_epoch().count());
      fs::rename(narrow(edge.tagFolder), narrow(edge.tagFolder) + "-stale-" + stamp, ignored);
    }
    ASSERT_FALSE(fs::exists(narrow(edge.tagFolder)));
    setTargetText(edge.target);
    const std::string stream = makeEntryStream({{edge.name, "too long", {}}});
    EXPECT_EXIT(
        {
          sendStandardOutputToStandardError();
          unpack(stream);
        },
        testing::ExitedWithCode(3), "^$");
    EXPECT_FALSE(fs::exists(narrow(edge.tagFolder))) << "a folder was made for the entry";
  }
}

#ifdef _WIN32
// With the file already in place and unchanged, nothing after the path's composition would stop
// the run: not the copy for the child (a first entry "a" has taken it), not the folders (none
// are asked for). A POSIX system cannot hold a path this long; an overrun there shows under the
// address sanitizer.
TEST_F(ExtractEntries, EntryPathOf4096UnitsEndsTheRunEvenWithItsFileInPlace) {
  for (size_t nameUnits : {2u, 700u}) {
    SCOPED_TRACE("name of " + std::to_string(nameUnits) + " units");
    const EdgePath edge = edgePath(edgeBase(target), "p4096-" + std::to_string(nameUnits), 4096, nameUnits);
    ASSERT_EQ(edge.full.size(), 4096u);
    ASSERT_TRUE(placeFile(edge, "in place")) << "the file at the 4096-unit path could not be made";
    ASSERT_TRUE(fs::exists(narrow(edge.tagFolder))) << "the check for a made folder sees none in this path form";
    setTargetText(edge.target);
    const std::string stream = makeEntryStream({{u"a", "first", {}}, {edge.name, "in place", {}}});
    EXPECT_EXIT(
        {
          sendStandardOutputToStandardError();
          unpack(stream);
        },
        testing::ExitedWithCode(3), "^$");
    EXPECT_EQ(readWholeFile(narrow(edge.target + pathSeparator + u"a")), "first") << "the first entry came first";
  }
}
#endif

TEST_F(ExtractEntries, StreamThatEndsInsideARecordEndsTheRun) {
  const std::string stream = makeEntryStream({{u"main.exe", noiseBytes(5000, 5), {}}}, false);
  for (size_t cut : {stream.size(), stream.size() - 1, size_t{20}, size_t{3}}) {
    SCOPED_TRACE("stream cut to " + std::to_string(cut));
    EXPECT_EXIT(
        {
          sendStandardOutputToStandardError();
          unpack(stream.substr(0, cut));
        },
        testing::ExitedWithCode(2), "Error, couldn't decode attached data\\.");
  }
}

TEST_F(ExtractEntries, FileThatCannotBeOpenedForWritingEndsTheRunNamingIt) {
  // "blocker" is a file, so "blocker\x.txt" has no directory to go into.
  ASSERT_TRUE(writeWholeFile(pathOf("blocker").string(), "a file"));
  const std::string stream = makeEntryStream({{u"first.txt", "1", {}}, {u"blocker\\x.txt", "2", {}}});
  EXPECT_EXIT(unpack(stream), testing::ExitedWithCode(2), "Error, failed to open '.*blocker.x\\.txt' for writing\\.");
  // The earlier record was written before the failure and stays.
  EXPECT_EQ(contentOf("first.txt"), "1");
}

TEST_F(ExtractEntries, ProfileFolderIsNeverCreated) {
  // The target lies inside a profile folder that does not exist: the launcher must not make it.
  const std::string profile = pathOf("profile").string();
  testProfileFolder = launcherPath(profile);
  setTarget(pathOf("profile\\cache").string());
  const std::string stream = makeEntryStream({{u"main.exe", "x", {}}});
  EXPECT_EXIT(unpack(stream), testing::ExitedWithCode(2), "Error, failed to open '.*main\\.exe' for writing\\.");
  EXPECT_FALSE(fs::exists(profile));
}

}  // namespace
