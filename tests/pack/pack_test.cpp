// launcher-pack as a user runs it: deterministic blocks, listing, and every refused input.
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cinttypes>
#include <sstream>

#include "payload/parallel_extract.h"
#include "payload/table_of_contents.h"
#include "payload_blocks.h"
#include "pe_test_image.h"
#include "pack_run.h"
#include "process_runner.h"
#include "table_bytes.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// The tests build a small application folder, run the packer on it as a separate process, and
// judge it by exit status, by the text on its standard streams and by the bytes it leaves behind.
// Status 0 is success, 1 an input that was refused and 2 a command line that was. Expected
// listings are worked out here with zlib, and block headers are read byte by byte, so that the
// packer is not its own witness. Repeated runs in a test write to the same output path, so a
// result has to be read into memory before the next run replaces it.
std::string asText(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// googletest makes a new fixture object for each test, so a test may add, replace or re-date files
// below app without another test seeing it.
class Packer : public testing::Test {
 protected:
  // The five contents add up to 70,003 + 7 + 300,000 + 0 + 7 = 370,017 bytes, which is enough to
  // fill several 64K frames but less than one of 1M. main.exe is the sole .exe file, so runs
  // without --main find their main program. Changing a size, or the number of files, also changes
  // the frame count and the "5 of 5 files" that tests below expect.
  void SetUp() override {
    root = scratch.path;
    app = root + "/app";
    block = root + "/out.block";
    fs::create_directories(app + "/lib/deeper");
    ASSERT_TRUE(writeWholeFile(app + "/main.exe", std::string(70000, 'm') + "end"));
    ASSERT_TRUE(writeWholeFile(app + "/lib/a.dll", "library"));
    ASSERT_TRUE(writeWholeFile(app + "/lib/deeper/b.dat", std::string(300000, '\x01')));
    ASSERT_TRUE(writeWholeFile(app + "/empty.txt", ""));
    // Seven bytes whose CRC-32 comes out as 0. With empty.txt, whose CRC is 0 as well, they
    // exercise the rule that such a file is stored with CRC 1, once with content and once without.
    ASSERT_TRUE(writeWholeFile(app + "/crc-zero.bin", std::string("crc`\x8d\xbb\x11", 7)));
  }

  // True when neither the block nor a temporary file of it exists.
  bool noBlockLeft() const {
    // The comparison is by prefix, so a temporary file counts whatever follows "out.block" in its
    // name. It looks at root itself and not below it. A test that has packed successfully must
    // remove the block before it calls this.
    for (const auto &item : fs::directory_iterator(root)) {
      if (item.path().filename().string().rfind("out.block", 0) == 0) return false;
    }
    return true;
  }

  ScratchFolder scratch{"pack-test"};
  // Set by SetUp from the scratch folder's path. block lies beside app and not inside it, so the
  // output of one run never becomes an input of the next.
  std::string root, app, block;
};

// Builds the line that --list prints for a file: name, size in bytes and CRC in eight hex digits,
// separated by tabs. The name has to be given as the block holds it, with backslashes between
// folders. For an empty content crc32 returns 0, which becomes 1, so the line for empty.txt is
// "empty.txt", "0", "00000001".
std::string expectedLine(const std::string &name, const std::string &content) {
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(content.data()), content.size()));
  if (crc == 0) crc = 1;
  // Eight hex digits and the terminating null.
  char hex[9];
  snprintf(hex, sizeof hex, "%08x", crc);
  return name + "\t" + std::to_string(content.size()) + "\t" + hex + "\n";
}

TEST_F(Packer, SameFolderGivesTheSameBlockWhateverTheThreadsOrTimes) {
  ASSERT_EQ(pack({"--threads", "1", app, "-o", block}).status, 0u);
  const std::string first = readWholeFile(block);
  fs::last_write_time(app + "/lib/a.dll", fs::file_time_type::clock::now() - std::chrono::hours(100));
  const RunResult again = pack({"--threads", "4", app, "-o", block});
  EXPECT_EQ(again.status, 0u) << again.err;
  // No progress when standard error is not a terminal: only the line on success.
  EXPECT_EQ(again.err.rfind("launcher-pack: wrote the block '" + block + "': ", 0), 0u) << again.err;
  EXPECT_EQ(std::count(again.err.begin(), again.err.end(), '\n'), 1) << again.err;
  EXPECT_TRUE(readWholeFile(block) == first);
  ASSERT_GT(first.size(), 14u);
  // Magic, a frame with a 2^27 window, its content checksum and no size, and the trailer.
  EXPECT_EQ(first.substr(0, 9), std::string("ZQV\x28\xb5\x2f\xfd\x04\x88", 9));
  uint64_t trailer = 0;
  for (int i = 7; i >= 0; --i) trailer = (trailer << 8) | static_cast<unsigned char>(first[first.size() - 8 + i]);
  EXPECT_EQ(trailer, first.size() - 8);
  EXPECT_EQ(first.substr(first.size() - 11, 3), std::string(3, '\0'));
}

// Packs the same folder as one frame and as several. The files listed must be the same in both
// cases, while the table of contents must describe frames that lie end to end, in the block as
// well as in the stream.
TEST_F(Packer, FramesDeclareTheirSizesAndListAsOneFrameDoes) {
  ASSERT_EQ(pack({"--frame-size", "0", app, "-o", block}).status, 0u);
  const std::string oneFrame = readWholeFile(block);
  const RunResult oneList = pack({"--list", block});
  ASSERT_EQ(oneList.status, 0u) << oneList.err;
  ASSERT_EQ(pack({"--frame-size", "1M", app, "-o", block}).status, 0u);
  EXPECT_TRUE(readWholeFile(block) == oneFrame) << "a stream no longer than a frame stays one frame, as it was";

  ASSERT_EQ(pack({"--threads", "1", "--frame-size", "64K", app, "-o", block}).status, 0u);
  const std::string framed = readWholeFile(block);
  // Besides the thread count, the suffix changes from K to k, so both spellings must mean 1024
  // bytes.
  ASSERT_EQ(pack({"--threads", "4", "--frame-size", "64k", app, "-o", block}).status, 0u);
  EXPECT_TRUE(readWholeFile(block) == framed) << "whatever the threads";
  EXPECT_NE(framed, oneFrame);
  const RunResult framedList = pack({"--list", block});
  EXPECT_EQ(framedList.status, 0u) << framedList.err;
  EXPECT_EQ(framedList.out, oneList.out);

  // The stream (about 370 KB) in six frames of equal length, each declaring it.
  ASSERT_EQ(pack({"--toc", block, "-o", root + "/out.toc"}).status, 0u);
  const RunResult table = pack({"--list-toc", root + "/out.toc"});
  ASSERT_EQ(table.status, 0u) << table.err;
  // An empty line divides the file list from the frame table. The list is kept up to framesAt + 1,
  // with the newline of its own last line, and the frame table starts at framesAt + 2, behind the
  // empty line.
  const size_t framesAt = table.out.find("\n\n");
  ASSERT_NE(framesAt, std::string::npos) << table.out;
  EXPECT_EQ(table.out.substr(0, framesAt + 1), oneList.out);
  std::istringstream lines(table.out.substr(framesAt + 2));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "frame\tblock offset\tblock length\tstream offset\tcontent size");
  // The first frame begins at offset 3, right behind the magic. smallest starts at the highest
  // value so that the first frame replaces it.
  uint64_t nextBlock = 3, nextStream = 0, smallest = UINT64_MAX, largest = 0;
  int count = 0;
  for (; std::getline(lines, line); ++count) {
    uint64_t index, blockOffset, blockLength, streamOffset, contentSize;
    // All five numbers must have been read before they are used, since sscanf leaves those it does
    // not reach unset.
    ASSERT_EQ(sscanf(line.c_str(), "%" SCNu64 "\t%" SCNu64 "\t%" SCNu64 "\t%" SCNu64 "\t%" SCNu64, &index, &blockOffset,
                     &blockLength, &streamOffset, &contentSize), 5) << line;
    EXPECT_EQ(blockOffset, nextBlock);
    EXPECT_EQ(streamOffset, nextStream);
    EXPECT_LE(contentSize, 65536u);
    // Asks zstd for the size that the frame's own header declares. For a header without a size, or
    // for bytes that are no frame, zstd returns special values near the top of the 64-bit range,
    // so the comparison also fails when the table's offset is wrong.
    const unsigned long long declared = ZSTD_getFrameContentSize(framed.data() + blockOffset, blockLength);
    EXPECT_EQ(declared, contentSize);
    nextBlock += blockLength;
    nextStream += contentSize;
    smallest = std::min(smallest, contentSize);
    largest = std::max(largest, contentSize);
  }
  // 370,017 / 65,536 is about 5.6, so six frames are needed. Shared out evenly they hold about
  // 61,670 bytes each, instead of five full frames and a short one, which is why the largest and
  // the smallest may differ by one byte at most.
  EXPECT_EQ(count, 6);
  EXPECT_LE(largest - smallest, 1u) << "equal frames";
  EXPECT_EQ(nextBlock, framed.size() - 11) << "the trailer follows the last frame";
}

// The content sizes of a block's frames, as --list-toc lists them.
std::vector<uint64_t> frameContentSizes(const std::string &root, const std::string &block) {
  EXPECT_EQ(pack({"--toc", block, "-o", root + "/sizes.toc"}).status, 0u);
  const RunResult table = pack({"--list-toc", root + "/sizes.toc"});
  EXPECT_EQ(table.status, 0u) << table.err;
  std::vector<uint64_t> sizes;
  std::istringstream lines(table.out.substr(table.out.find("\n\nframe\t") + 2));
  std::string line;
  std::getline(lines, line);
  for (uint64_t index, blockOffset, blockLength, streamOffset, contentSize; std::getline(lines, line);) {
    if (sscanf(line.c_str(), "%" SCNu64 "\t%" SCNu64 "\t%" SCNu64 "\t%" SCNu64 "\t%" SCNu64, &index, &blockOffset,
               &blockLength, &streamOffset, &contentSize) == 5) {
      sizes.push_back(contentSize);
    }
  }
  return sizes;
}

// Without --frame-size, a file longer than eight frames of a decoder's share (the frame content
// a launcher's decoders hold at once, divided among them) is cut into frames of at most a share
// when that costs no compression (noise), so every decoder gets frames of it; when it would cost
// (content that repeats within a few mebibytes), the plan stays.
TEST_F(Packer, LargeFilesAreCutToADecodersShareWhenThatCostsNothing) {
  const uint64_t share = tableFrameContentMax / parallelDecodersMax;
  const size_t piece = 4 << 20;
  const size_t pieces = 34;  // 136 MiB: eight frames of 17 MiB without the split
  const std::string noise = noiseBytes(pieces * piece, 7);
  std::string repeating;
  const std::string once = noise.substr(0, piece);
  for (size_t i = 0; i < pieces; ++i) repeating += once;
  struct Case {
    const char *what;
    const std::string *content;
    bool split;
  };
  const Case cases[] = {{"noise", &noise, true}, {"a few mebibytes repeated", &repeating, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeWholeFile(app + "/lib/large.bin", *c.content));
    const RunResult packed = pack({"--level", "1", app, "-o", block});
    ASSERT_EQ(packed.status, 0u) << packed.err;
    const std::vector<uint64_t> sizes = frameContentSizes(root, block);
    ASSERT_FALSE(sizes.empty());
    const uint64_t largest = *std::max_element(sizes.begin(), sizes.end());
    if (c.split) {
      EXPECT_LE(largest, share);
      EXPECT_GE(sizes.size(), 2 * parallelDecodersMax);
    } else {
      EXPECT_GT(largest, share) << sizes.size() << " frames";
    }
  }
}

// Frames are compressed at once on several threads: the block and the finished launcher must not
// depend on how many, nor on which thread finished first.
TEST_F(Packer, OneAndEightThreadsGiveTheSameBlocksAndLaunchers) {
  std::string noise;
  // Pseudo-random bytes from a fixed seed, the same on every run and hard to compress. The
  // uint32_t arithmetic wraps modulo 2^32, and the top byte is taken because the low bits of such
  // a generator repeat after a few steps. The first state is 3,554,416,254, or 0xD3DBDD3E, which
  // gives the byte 0xD3.
  for (uint32_t i = 0, x = 12345; i < 200000; ++i) noise.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 24));
  ASSERT_TRUE(writeWholeFile(app + "/noise.bin", noise));
  ASSERT_TRUE(writeWholeFile(app + "/lib/copy-of-noise.bin", noise));
  // The Linux stub takes only a main program it can start: a script will do.
  ASSERT_TRUE(writeWholeFile(app + "/main.exe", "#!/bin/sh\n" + std::string(70000, 'm')));
  // The contents are now about 770 KB. That makes one frame with "0", about 16 with 48K and about
  // 8 with 100K, so the eight threads meet fewer frames than threads as well as more.
  for (const char *frameSize : {"0", "48K", "100K"}) {
    SCOPED_TRACE(frameSize);
    std::string blocks[2], launchers[2];
    const char *threads[2] = {"1", "8"};
    for (int k = 0; k < 2; ++k) {
      const RunResult packed = pack({"--level", "9", "--threads", threads[k], "--frame-size", frameSize, app, "-o", block});
      ASSERT_EQ(packed.status, 0u) << packed.err;
      blocks[k] = readWholeFile(block);
      // Packs once more with the same settings, now into a launcher. --main names the file that
      // the run above finds by itself, so the main program, and with it the order of the entries,
      // is the same in both. The search for the block inside the launcher depends on that.
      const RunResult finished = pack({"--level", "9", "--threads", threads[k], "--frame-size", frameSize, "--main", "main.exe", app,
                                       "--stub", STUB_PATH, "-o", root + "/launcher"});
      ASSERT_EQ(finished.status, 0u) << finished.err;
      launchers[k] = readWholeFile(root + "/launcher");
    }
    EXPECT_TRUE(blocks[0] == blocks[1]);
    EXPECT_TRUE(launchers[0] == launchers[1]);
    EXPECT_NE(launchers[0].find(blocks[0]), std::string::npos) << "the launcher carries the block as packed";
    EXPECT_EQ(pack({"--list", block}).status, 0u);
  }
  for (const auto &item : fs::directory_iterator(root)) {
    EXPECT_EQ(item.path().filename().string().find(".tmp"), std::string::npos) << item.path();
  }
}

// A block of one frame larger than Zstandard's job (32 MiB) is compressed by several of its
// workers at once on eight threads, by one on one thread: the bytes are the same.
TEST_F(Packer, OneFrameOfSeveralJobsIsTheSameOnOneAndEightThreads) {
  std::string noise;
  for (uint32_t i = 0, x = 99; i < (40u << 20); ++i) noise.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 24));
  ASSERT_TRUE(writeWholeFile(app + "/noise.bin", noise));
  std::string blocks[2];
  const char *threads[2] = {"1", "8"};
  for (int k = 0; k < 2; ++k) {
    const RunResult packed = pack({"--level", "1", "--threads", threads[k], "--frame-size", "0", app, "-o", block});
    ASSERT_EQ(packed.status, 0u) << packed.err;
    blocks[k] = readWholeFile(block);
  }
  EXPECT_GT(blocks[0].size(), noise.size());
  EXPECT_TRUE(blocks[0] == blocks[1]);
}

// A disk that fills while the block is written: in one frame (its bytes go to the file as they
// come, from the compressing thread) and in several, the packer ends with one line naming the
// system's error and leaves no block and no temporary behind. The disk is a file size limit here.
TEST_F(Packer, AFullDiskWhileTheBlockIsWrittenEndsWithOneLineAndNoBlock) {
  std::string noise;
  for (uint32_t i = 0, x = 777; i < 600000; ++i) noise.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 24));
  ASSERT_TRUE(writeWholeFile(app + "/noise.bin", noise));
  for (const char *frameSize : {"0", "64K"}) {
    SCOPED_TRACE(frameSize);
    RunOptions options;
    // Past the limit a write fails with EFBIG, once the signal the system sends for it is ignored.
    options.arguments = {"--fsize=200000", "sh", "-c", "trap '' XFSZ; exec \"$0\" \"$@\"", PACKER_PATH,
                         "--level", "1", "--frame-size", frameSize, app, "-o", block};
    const RunResult result = runProgram("/usr/bin/prlimit", options);
    EXPECT_NE(result.status, 0u);
    EXPECT_EQ(result.err, "launcher-pack: error: cannot write the block: File too large\n");
    EXPECT_TRUE(noBlockLeft());
  }
}

TEST_F(Packer, ListShowsEveryEntryMainFirstThenInUtf16Order) {
  // U+1F600 sorts before U+FF21 in UTF-16 units (a surrogate, 0xD83D) but after it in UTF-8 bytes.
  ASSERT_TRUE(writeWholeFile(app + "/\xEF\xBC\xA1.txt", "fullwidth"));
  ASSERT_TRUE(writeWholeFile(app + "/\xF0\x9F\x98\x80.txt", "emoji"));
  ASSERT_EQ(pack({"--main", "main.exe", app, "-o", block}).status, 0u);
  const RunResult list = pack({"--list", block});
  EXPECT_EQ(list.status, 0u) << list.err;
  // By UTF-16 order alone main.exe would come after the files in lib, so its place at the top
  // shows that the main program is moved to the front. The folder's slashes have become
  // backslashes.
  const std::string expected = expectedLine("main.exe", std::string(70000, 'm') + "end") +
                               expectedLine("crc-zero.bin", std::string("crc`\x8d\xbb\x11", 7)) +
                               expectedLine("empty.txt", "") + expectedLine("lib\\a.dll", "library") +
                               expectedLine("lib\\deeper\\b.dat", std::string(300000, '\x01')) +
                               expectedLine("\xF0\x9F\x98\x80.txt", "emoji") +
                               expectedLine("\xEF\xBC\xA1.txt", "fullwidth");
  EXPECT_EQ(list.out, expected);
  // Written out in full, since expectedLine applies the rule for a zero CRC itself and could share
  // a mistake with the packer.
  EXPECT_NE(list.out.find("empty.txt\t0\t00000001\n"), std::string::npos);
  EXPECT_NE(list.out.find("crc-zero.bin\t7\t00000001\n"), std::string::npos);
}

TEST_F(Packer, OptionsShapeTheFrameHeader) {
  ASSERT_EQ(pack({"--window-log", "20", "--checksum", "--level", "3", app, "-o", block}).status, 0u);
  const std::string bytes = readWholeFile(block);
  // Three bytes of block magic and four of zstd magic come first, so offset 7 is the frame header
  // descriptor. 0x04 is the checksum bit, with the bits for a content size and for a single
  // segment clear, and so a window byte follows.
  EXPECT_EQ(static_cast<unsigned char>(bytes[7]), 0x04);             // checksum flag only
  // The upper five bits hold the exponent less 10, and the lower three a fraction that is zero
  // here: (20 - 10) << 3 is 0x50. The default window 2^27 gives 17 << 3, the 0x88 that the first
  // test expects.
  EXPECT_EQ(static_cast<unsigned char>(bytes[8]), (20 - 10) << 3);   // window 2^20
  EXPECT_EQ(pack({"--list", block}).status, 0u);
}

TEST_F(Packer, ListRefusesDamagedBlocks) {
  ASSERT_EQ(pack({app, "-o", block}).status, 0u);
  const std::string good = readWholeFile(block);
  struct Case {
    const char *what;
    std::string bytes;
  };
  // Every case is made from a block that was just packed, so what is refused is the one change.
  // The trailer is cut by its full 11 bytes, which leaves the frame whole. An appended byte leaves
  // all the earlier ones intact but shifts the last eight, from which the trailer's number is
  // read.
  const std::vector<Case> cases = {
      {"last byte cut", good.substr(0, good.size() - 1)},
      {"trailer cut off", good.substr(0, good.size() - 11)},
      {"byte appended", good + "x"},
      {"wrong magic", "ZQX" + good.substr(3)},
      {"frame cut in half", good.substr(0, good.size() / 2)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeWholeFile(root + "/damaged.block", c.bytes));
    const RunResult result = pack({"--list", root + "/damaged.block"});
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(result.err.rfind("launcher-pack: error: ", 0), 0u) << result.err;
  }
}

// --list-toc reads a table as the launcher does: what the launcher would refuse, it refuses too.
TEST_F(Packer, ListTocListsSoundTablesAndRefusesDamagedOnes) {
  const std::string path = root + "/table.ltoc";
  for (const NamedTable &table : soundTables()) {
    SCOPED_TRACE(table.what);
    ASSERT_TRUE(writeWholeFile(path, table.bytes));
    const RunResult result = pack({"--list-toc", path});
    EXPECT_EQ(result.status, 0u) << result.err;
    std::string expected;
    for (const TableEntryFields &entry : table.entries) {
      char crc[9];
      snprintf(crc, sizeof crc, "%08x", entry.crc);
      expected += std::string(entry.name.begin(), entry.name.end()) + "\t" + std::to_string(entry.size) + "\t" + crc +
                  (entry.kind == tableLayout::linkKind ? "\tlink\n" : "\n");
    }
    EXPECT_EQ(result.out, expected);
  }
  for (const NamedTable &table : damagedTables()) {
    SCOPED_TRACE(table.what);
    ASSERT_TRUE(writeWholeFile(path, table.bytes));
    const RunResult result = pack({"--list-toc", path});
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "launcher-pack: error: '" + path + "' is not a sound table of contents of version " +
                              std::to_string(tableLayout::version) + "\n");
  }
}

TEST_F(Packer, ProgressLineOnATerminalOnlyAndNotWithQuiet) {
  // script(1) gives the packer a terminal for its standard streams.
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed";
  const auto onTerminal = [&](const std::string &options) {
    RunOptions run;
    run.arguments = {"-qec", std::string(PACKER_PATH) + " " + options + " '" + app + "' -o '" + block + "'", "/dev/null"};
    return runProgram("/usr/bin/script", run);
  };
  const RunResult shown = onTerminal("");
  EXPECT_EQ(shown.status, 0u) << shown.out;
  const size_t last = shown.out.rfind("\rlauncher-pack: ");
  ASSERT_NE(last, std::string::npos) << shown.out;
  // Before packing, the files are read for their CRC-32s, with a line of its own.
  EXPECT_NE(shown.out.find("\rlauncher-pack: reading   0%  0.0 of "), std::string::npos) << shown.out;
  const std::string finalLine = shown.out.substr(last);
  EXPECT_NE(finalLine.find("100%"), std::string::npos) << finalLine;
  EXPECT_NE(finalLine.find("5 of 5 files"), std::string::npos) << finalLine;
  EXPECT_NE(finalLine.find("MiB/s"), std::string::npos) << finalLine;

  const RunResult quiet = onTerminal("--quiet");
  EXPECT_EQ(quiet.status, 0u) << quiet.out;
  EXPECT_EQ(quiet.out.find("launcher-pack"), std::string::npos) << quiet.out;
}

TEST_F(Packer, HelpTellsWhyACrcOfZeroIsStoredAsOne) {
  const RunResult help = pack({"--help"});
  EXPECT_EQ(help.status, 0u);
  EXPECT_NE(help.out.find("stored with CRC 1"), std::string::npos);
}

TEST_F(Packer, BadInputsAreRefusedWithOneLineAndNoOutput) {
  fs::create_directories(root + "/noexe");
  ASSERT_TRUE(writeWholeFile(root + "/noexe/tool.bin", "x"));
  fs::create_directories(root + "/twoexe");
  ASSERT_TRUE(writeWholeFile(root + "/twoexe/a.exe", "a"));
  ASSERT_TRUE(writeWholeFile(root + "/twoexe/b.EXE", "b"));
  fs::create_directories(root + "/longname/" + std::string(200, 'd') + "/" + std::string(200, 'd') + "/" +
                         std::string(200, 'd') + "/" + std::string(200, 'd'));
  ASSERT_TRUE(writeWholeFile(root + "/longname/main.exe", "m"));
  ASSERT_TRUE(writeWholeFile(root + "/longname/" + std::string(200, 'd') + "/" + std::string(200, 'd') + "/" +
                                 std::string(200, 'd') + "/" + std::string(200, 'd') + "/" + std::string(220, 'f'),
                             "too long a name"));
  fs::create_directories(root + "/escape");
  ASSERT_TRUE(writeWholeFile(root + "/escape/main.exe", "m"));
  fs::create_symlink("/etc/hostname", root + "/escape/outside");
  fs::create_directories(root + "/dangling");
  ASSERT_TRUE(writeWholeFile(root + "/dangling/main.exe", "m"));
  fs::create_symlink(root + "/dangling/missing", root + "/dangling/broken");
  ASSERT_TRUE(writeWholeFile(root + "/plainfile", "x"));
  fs::create_directories(root + "/emptyfolder");
  fs::create_directories(root + "/onlyfolders/a/b");
  fs::create_directories(root + "/unreadable/lib");
  ASSERT_TRUE(writeWholeFile(root + "/unreadable/main.exe", "m"));
  ASSERT_TRUE(writeWholeFile(root + "/unreadable/lib/secret.dat", "s"));
  fs::permissions(root + "/unreadable/lib/secret.dat", fs::perms::none);

  struct Case {
    std::vector<std::string> arguments;
    const char *message;
    unsigned status;
    std::string names = "";  // the file or folder the message must name
    bool asOtherUser = false;  // run as nobody: permissions do not stop root from reading
  };
  std::vector<Case> cases = {
      {{root + "/missing", "-o", block}, "does not exist", 1},
      {{root + "/plainfile", "-o", block}, "is not a folder", 1},
      {{root + "/noexe", "-o", block}, "no main program", 1},
      {{root + "/twoexe", "-o", block}, "has 2 .exe files", 1},
      {{"--main", "lib/none.exe", app, "-o", block}, "is not a file in", 1, "'lib/none.exe'"},
      {{"--main", "lib", app, "-o", block}, "is not a file in", 1, "'lib'"},
      {{root + "/longname", "-o", block}, "at most 1023 are allowed", 1, std::string(220, 'f') + "'"},
      {{root + "/emptyfolder", "-o", block}, "holds no files", 1, root + "/emptyfolder'"},
      {{root + "/onlyfolders", "-o", block}, "holds no files", 1, root + "/onlyfolders'"},
      {{"--main", "main.exe", root + "/emptyfolder", "-o", block}, "holds no files", 1, "emptyfolder"},
      {{root + "/unreadable", "-o", block}, "cannot read", 1, "'lib/secret.dat'", geteuid() == 0},
      {{root + "/escape", "-o", block}, "leads out of the application folder", 1, "'outside'"},
      {{root + "/dangling", "-o", block}, "leads nowhere", 1, "'broken'"},
      {{"--window-log", "28", app, "-o", block}, "10 to 27", 2},
      {{"--window-log", "9", app, "-o", block}, "10 to 27", 2},
      {{"--threads", "0", app, "-o", block}, "--threads needs a number from 1 to 200", 2},
      {{"--threads", "201", app, "-o", block}, "--threads needs a number from 1 to 200", 2},
      {{"--frame-size", "1G", app, "-o", block}, "--frame-size needs a byte count up to 128M (K or M suffix", 2},
      {{"--level", "high", app, "-o", block}, "--level", 2},
      {{"--frame-size", "129M", app, "-o", block}, "--frame-size", 2},
      {{"--frame-size", "1X", app, "-o", block}, "--frame-size", 2},
      {{"--frame-size", "-1", app, "-o", block}, "--frame-size", 2},
      {{app}, "no output block", 2},
      {{"--bogus", app, "-o", block}, "unknown option", 2},
  };
  // nobody has to get through the folders to the unreadable file.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.message) + " " + c.names);
    RunResult result;
    if (c.asOtherUser) {
      ASSERT_EQ(whyOthersCannotReach(root), "");
      RunOptions options;
      options.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", PACKER_PATH};
      options.arguments.insert(options.arguments.end(), c.arguments.begin(), c.arguments.end());
      result = runProgram("/usr/bin/setpriv", options);
    } else {
      result = pack(c.arguments);
    }
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err.rfind("launcher-pack: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.names), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(noBlockLeft());
  }
}

// Names the launcher could not unpack as separate files on Windows, or would take for its own
// temporaries or its version mark, are refused with both files named; names that merely look alike are not.
// For a Windows stub, which is where names that differ only in case would be one file.
TEST_F(Packer, NamesWindowsWouldMergeAndTemporaryNamesAreRefused) {
  const std::string stub = root + "/stub.exe";
  ASSERT_TRUE(writeWholeFile(stub, asText(windowsTestStub())));
  const uint16_t version[4] = {1, 2, 3, 4};
  const std::string program = asText(windowsTestProgram(u"C", u"P", version, {}));
  struct Case {
    std::vector<std::string> files;  // below the application folder, beside main.exe
    const char *message;             // nullptr: packed
    std::vector<std::string> names;  // what the message must name
  };
  // A temporary name is "~unpack.", a decimal number and ".tmp", in any folder. Without the
  // number, with more behind it or with a letter in front it is an ordinary name. 4294967295 is
  // the largest 32-bit number. The literal with the sharp s is split because \x9f would otherwise
  // take the following e as a further hex digit.
  const std::vector<Case> cases = {
      {{"Readme.txt", "README.TXT"}, "would be one file on Windows", {"'README.TXT'", "'Readme.txt'"}},
      {{"lib/Data.bin", "lib/data.BIN"}, "would be one file on Windows", {"'lib/Data.bin'", "'lib/data.BIN'"}},
      {{"\xc3\x84rger.txt", "\xc3\xa4rger.txt"}, "would be one file on Windows", {"rger.txt'"}},
      {{"Lib", "lib/a.dll"}, "would have one name on Windows", {"the file 'Lib'", "the folder 'lib'"}},
      {{"lib/~unpack.123.tmp"}, "launcher's own temporary files", {"'lib/~unpack.123.tmp'"}},
      {{"~unpack.4294967295.tmp"}, "launcher's own temporary files", {"'~unpack.4294967295.tmp'"}},
      {{"Lib/a.dll", "lib/b.dll"}, nullptr, {}},  // one folder on Windows, two different files in it
      {{"~unpack.tmp", "~unpack.12.tmp.txt", "x~unpack.1.tmp"}, nullptr, {}},
      {{"~unpack.mark"}, "marks a folder as a version", {"'~unpack.mark'"}},
      {{"~UNPACK.Mark"}, "marks a folder as a version", {"'~UNPACK.Mark'"}},
      {{"lib/~unpack.mark", "~unpack.mark.txt"}, nullptr, {}},  // only the top folder carries the mark
      {{"stra\xc3\x9f" "e.txt", "STRASSE.TXT"}, nullptr, {}},  // full case folding only: Windows keeps them apart
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.files.front());
    const std::string folder = root + "/names";
    // The folder is reused, so files of the previous case would otherwise be packed with this
    // one's. Names that differ in case alone can lie side by side here since the file system tells
    // case apart.
    fs::remove_all(folder);
    ASSERT_TRUE(fs::create_directories(folder));
    ASSERT_TRUE(writeWholeFile(folder + "/main.exe", program));
    for (const std::string &file : c.files) {
      fs::create_directories((fs::path(folder) / file).parent_path());
      // Each file holds its own name, so two files that clash never have the same content.
      ASSERT_TRUE(writeWholeFile(folder + "/" + file, file));
    }
    const RunResult result = pack({folder, "--stub", stub, "-o", block, "--quiet"});
    if (c.message == nullptr) {
      EXPECT_EQ(result.status, 0u) << result.err;
      // The block of a case that packs has to go, or noBlockLeft would report it in the next case
      // that is refused.
      fs::remove(block);
      continue;
    }
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(result.err.rfind("launcher-pack: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    for (const std::string &name : c.names) EXPECT_NE(result.err.find(name), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(noBlockLeft());
  }
}

}  // namespace
