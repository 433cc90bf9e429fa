// Symbolic links in an application folder, packed for a Linux launcher: kept as links where their
// text stays inside, listed as links, put back on every start whatever took their place, never
// followed; blocks whose links would lead out are refused by the launcher and the packer alike.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pack_run.h"
#include "pe_test_image.h"
#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string decodeError = "Error, couldn't decode attached data.\n";
const std::string toolText = "../lib/real/tool.js";

// The ways a block is read: in order (one frame), and frame by frame on several threads.
const std::vector<std::vector<std::string>> readings = {{"--frame-size", "0"}, {"--frame-size", "16K"}};

void putLittleEndian(std::string &bytes, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}

ino_t inodeOf(const fs::path &path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class Links : public testing::Test {
 protected:
  void SetUp() override {
    root = makeTempDirectory("links-test");
    app = root + "/app";
    target = root + "/target";
    victim = root + "/victim";
    fs::create_directories(app + "/lib/real");
    fs::create_directories(app + "/bin");
    fs::create_directories(victim);
    fs::copy_file(TEST_CHILD_PATH, app + "/test_child");
    ASSERT_TRUE(writeWholeFile(app + "/lib/real/tool.js", "tool\n"));
    fs::create_symlink(toolText, app + "/bin/tool");
    fs::create_directory_symlink("lib", app + "/lib64");
    ASSERT_TRUE(writeWholeFile(victim + "/keep.txt", "victim\n"));
    // The packed file's own bytes: a start that followed a link to it would take it as in place.
    ASSERT_TRUE(writeWholeFile(victim + "/tool.js", "tool\n"));
  }
  void TearDown() override { fs::remove_all(root); }

  RunResult finish(const std::vector<std::string> &settings) const {
    std::vector<std::string> arguments = {"--quiet", "--main", "test_child", app, "--stub", STUB_PATH,
                                          "-o", launcher(), "--target-spec", target};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    return pack(arguments);
  }
  RunResult finishBlock(const std::string &block, bool unchecked = false) const {
    std::vector<std::string> arguments = {"--quiet", "--block", block, "--stub", STUB_PATH, "-o", launcher(), "--target-spec", target};
    if (unchecked) arguments.push_back("--unchecked-block");
    return pack(arguments);
  }
  RunResult run() const {
    RunOptions options;
    options.environment["TEST_CHILD_REPORT"] = root + "/report.txt";
    return runProgram(launcher(), options);
  }
  std::string launcher() const { return root + "/launcher"; }
  // The victim folder exactly as the test made it.
  void expectVictimUntouched() const {
    EXPECT_EQ(readWholeFile(victim + "/keep.txt"), "victim\n");
    EXPECT_EQ(readWholeFile(victim + "/tool.js"), "tool\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 2);
  }
  void expectLinksInPlace() const {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target + "/bin/tool")));
    EXPECT_EQ(fs::read_symlink(target + "/bin/tool"), fs::path(toolText));
    EXPECT_EQ(readWholeFile(target + "/bin/tool"), "tool\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target + "/lib64")));
    EXPECT_EQ(fs::read_symlink(target + "/lib64"), fs::path("lib"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target + "/lib/real/tool.js")));
    EXPECT_EQ(readWholeFile(target + "/lib/real/tool.js"), "tool\n");
  }

  std::string root, app, target, victim;
};

TEST_F(Links, LinksThatStayInsideAreKeptListedAndLeftAloneOnTheNextStart) {
  for (const std::vector<std::string> &reading : readings) {
    SCOPED_TRACE(reading[1]);
    fs::remove_all(target);
    ASSERT_EQ(finish(reading).status, 0u);
    const RunResult listed = pack({"--list", launcher()});
    EXPECT_EQ(listed.status, 0u) << listed.err;
    EXPECT_NE(listed.out.find("bin\\tool\t38\t"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\t-> " + toolText + "\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\t-> lib\n"), std::string::npos) << listed.out;
    const RunResult json = pack({"--list", launcher(), "--json"});
    EXPECT_NE(json.out.find("\"link\": \"" + toolText + "\""), std::string::npos) << json.out;
    EXPECT_NE(pack({"--info", launcher()}).out.find("  bin\\tool\t38\t"), std::string::npos);
    EXPECT_NE(pack({"--info", launcher()}).out.find("\t-> " + toolText + "\n"), std::string::npos);
    EXPECT_EQ(pack({"--verify", launcher()}).status, 0u);
    const RunResult first = run();
    ASSERT_EQ(first.status, 0u) << first.out << first.err;
    expectLinksInPlace();
    // Measured on the next start, found in place and not made again.
    const ino_t tool = inodeOf(target + "/bin/tool");
    const ino_t lib64 = inodeOf(target + "/lib64");
    ASSERT_EQ(run().status, 0u);
    EXPECT_EQ(inodeOf(target + "/bin/tool"), tool);
    EXPECT_EQ(inodeOf(target + "/lib64"), lib64);
    // --extract makes the same links.
    const std::string extracted = root + "/extracted";
    fs::remove_all(extracted);
    ASSERT_EQ(pack({"--extract", launcher(), "-o", extracted}).status, 0u);
    EXPECT_EQ(fs::read_symlink(extracted + "/bin/tool"), fs::path(toolText));
    EXPECT_EQ(fs::read_symlink(extracted + "/lib64"), fs::path("lib"));
  }
}

TEST_F(Links, WhateverTookALinksPlaceIsReplacedAndNothingOutsideIsTouched) {
  struct Case {
    const char *what;
    void (*change)(const std::string &target, const std::string &victim);
  };
  const Case cases[] = {
      {"the link's text changed",
       [](const std::string &t, const std::string &) {
         fs::remove(t + "/bin/tool");
         fs::create_symlink("../lib64/real/tool.js", t + "/bin/tool");
       }},
      {"a regular file in the link's place",
       [](const std::string &t, const std::string &) {
         fs::remove(t + "/bin/tool");
         writeWholeFile(t + "/bin/tool", "user\n");
       }},
      {"a link to a folder outside in the link's place",
       [](const std::string &t, const std::string &v) {
         fs::remove(t + "/lib64");
         fs::create_directory_symlink(v, t + "/lib64");
       }},
      {"a link to a file outside in a file's place",
       [](const std::string &t, const std::string &v) {
         fs::remove(t + "/lib/real/tool.js");
         fs::create_symlink(v + "/tool.js", t + "/lib/real/tool.js");
       }},
  };
  for (const std::vector<std::string> &reading : readings) {
    ASSERT_EQ(finish(reading).status, 0u);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", --frame-size " + reading[1]);
      fs::remove_all(target);
      ASSERT_EQ(run().status, 0u);
      c.change(target, victim);
      const RunResult again = run();
      EXPECT_EQ(again.status, 0u) << again.out << again.err;
      expectLinksInPlace();
      expectVictimUntouched();
    }
  }
}

TEST_F(Links, OnlyLinksWhoseTextStaysInsideAreKept) {
  // Inside the folder, but by a text that names the folder's own place: stored as a copy.
  fs::create_symlink(fs::canonical(app) / "lib/real/tool.js", app + "/absolute");
  // Inside, but climbing after a folder: stored as a copy too.
  fs::create_symlink("../bin/../lib/real/tool.js", app + "/lib/winding");
  ASSERT_EQ(finish({}).status, 0u);
  const RunResult listed = pack({"--list", launcher()});
  EXPECT_NE(listed.out.find("absolute\t5\t"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("lib\\winding\t5\t"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("-> /"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("-> ../bin"), std::string::npos) << listed.out;
  // The main program is started as a file, also when the folder has it as a link.
  fs::create_symlink("test_child", app + "/main");
  std::vector<std::string> arguments = {"--quiet", "--main", "main", app, "--stub", STUB_PATH, "-o", launcher()};
  ASSERT_EQ(pack(arguments).status, 0u);
  const std::string mainLine = "main\t" + std::to_string(fs::file_size(TEST_CHILD_PATH)) + "\t";
  EXPECT_EQ(pack({"--list", launcher()}).out.rfind(mainLine, 0), 0u);
  // A link whose text leads out is refused as it always was.
  fs::create_symlink("../../victim/keep.txt", app + "/lib/out");
  const RunResult refused = finish({});
  EXPECT_EQ(refused.status, 1u);
  EXPECT_NE(refused.err.find("the symbolic link 'lib/out' leads out of the application folder"), std::string::npos)
      << refused.err;
}

TEST_F(Links, ATableThatCallsALinkAFileOrAFileALinkIsDamage) {
  ASSERT_EQ(finish({"--frame-size", "0"}).status, 0u);
  const std::string good = readWholeFile(launcher());
  const uint64_t region = littleEndianAt(good, good.size() - 24, 8);
  const uint64_t table = region + littleEndianAt(good, region + 32, 8);
  // The main program first, then bin\tool, lib64 and lib\real\tool.js, in the order of their names.
  const uint64_t kindOfToolLink = table + 40 + 24 * 1 + 20;
  const uint64_t kindOfToolFile = table + 40 + 24 * 3 + 20;
  struct Case {
    const char *what;
    uint64_t at;
    std::string says;  // what --list names
  };
  const Case cases[] = {
      {"a link listed as a file", kindOfToolLink, "'bin\\tool' is listed as a file where the block holds a link"},
      {"a file listed as a link", kindOfToolFile, "not a sound table"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target);
    std::string bytes = good;
    bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x01);
    resealRegion(bytes, region);
    ASSERT_TRUE(writeWholeFile(launcher(), bytes));
    fs::permissions(launcher(), fs::perms::owner_all);
    const RunResult listed = pack({"--verify", launcher()});
    EXPECT_EQ(listed.status, 1u);
    EXPECT_NE(listed.err.find(c.says), std::string::npos) << listed.err;
    const RunResult result = run();
    EXPECT_EQ(result.status, 2u);
    EXPECT_EQ(result.out, decodeError);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target + "/bin/tool")));
  }
}

// A stream's record: UTF-16LE name and terminator, size field, CRC-32, content.
std::string record(const std::string &name, const std::string &content, bool link) {
  std::string bytes;
  for (char c : name) bytes += std::string{c, '\0'};
  bytes += std::string(2, '\0');
  putLittleEndian(bytes, content.size() | (link ? uint64_t{1} << 63 : 0), 8);
  const uint32_t crc = static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const unsigned char *>(content.data()), static_cast<unsigned>(content.size())));
  putLittleEndian(bytes, crc == 0 ? 1 : crc, 4);
  return bytes + content;
}

// A link's text as its record holds it.
std::string linkContent(const std::string &text) {
  std::string units;
  for (char c : text) units += std::string{c, '\0'};
  return units;
}

std::string compressed(const std::string &bytes) {
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 3));
  return frame;
}

// A block whose stream is head then tail, in one frame or in two (each declaring its size).
std::string blockOf(const std::string &head, const std::string &tail, bool twoFrames) {
  std::string block = "ZQV" + (twoFrames ? compressed(head) + compressed(tail) : compressed(head + tail));
  block += std::string(3, '\0');
  putLittleEndian(block, block.size(), 8);
  return block;
}

TEST_F(Links, ABlockWhoseLinkWouldLeadOutIsRefusedAndNothingIsMade) {
  const std::string main = record("main", "#!/bin/sh\nexit 0\n", false) + record("lib\\file", "inside\n", false);
  struct Case {
    const char *what;
    std::string link;  // its record
  };
  const Case cases[] = {
      {"climbing above the folder", record("lib\\up", linkContent("../../victim"), true)},
      {"an absolute text", record("lib\\up", linkContent(victim), true)},
      {"climbing after a folder", record("lib\\up", linkContent("x/../../victim"), true)},
      {"a text cut by a zero unit", record("lib\\up", linkContent("file") + std::string(2, '\0'), true)},
      {"an odd size", record("lib\\up", "a", true)},
      {"an empty text", record("lib\\up", "", true)},
  };
  for (bool twoFrames : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (twoFrames ? ", two frames" : ", one frame"));
      fs::remove_all(target);
      const std::string block = root + "/hand.block";
      ASSERT_TRUE(writeWholeFile(block, blockOf(main, c.link + std::string(2, '\0'), twoFrames)));
      EXPECT_EQ(pack({"--list", block}).status, 1u);
      // The packer refuses such a block; carried unchecked, the launcher's own check is what is tried.
      fs::remove(launcher());
      EXPECT_EQ(finishBlock(block).status, 1u);
      EXPECT_FALSE(fs::exists(launcher()));
      ASSERT_EQ(finishBlock(block, true).status, 0u);
      const RunResult result = run();
      EXPECT_EQ(result.status, 2u);
      EXPECT_EQ(result.out, decodeError);
      EXPECT_FALSE(fs::exists(fs::symlink_status(target + "/lib/up")));
      EXPECT_NE(pack({"--extract", launcher(), "-o", root + "/extracted"}).status, 0u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/extracted/lib/up")));
      fs::remove_all(root + "/extracted");
      expectVictimUntouched();
    }
  }
  // The same block with a link that stays inside is unpacked, on both paths, also when a frame
  // ends inside the link's text (its frames are then read in order).
  const std::string link = record("lib\\up", linkContent("../main"), true) + std::string(2, '\0');
  const std::string stream = main + link;
  struct Cut {
    const char *what;
    size_t at;  // where the second frame begins; 0: one frame
  };
  const Cut cuts[] = {{"one frame", 0}, {"two frames", main.size()}, {"a frame ending in the text", stream.size() - 6}};
  for (const Cut &cut : cuts) {
    SCOPED_TRACE(cut.what);
    fs::remove_all(target);
    const std::string block = root + "/hand.block";
    ASSERT_TRUE(writeWholeFile(block, cut.at == 0 ? blockOf(stream, "", false)
                                                  : blockOf(stream.substr(0, cut.at), stream.substr(cut.at), true)));
    ASSERT_EQ(finishBlock(block).status, 0u);
    const RunResult result = run();
    EXPECT_EQ(result.status, 0u) << result.out;
    EXPECT_EQ(fs::read_symlink(target + "/lib/up"), fs::path("../main"));
    ASSERT_EQ(run().status, 0u);
  }
}

// A Windows launcher could never make a link: a ready block holding one is refused for a Windows
// stub before anything is written, and carried with a note when unchecked.
TEST_F(Links, AReadyBlockWithLinksIsRefusedForAWindowsStub) {
  const std::string windowsApp = root + "/windows-app";
  fs::create_directories(windowsApp + "/lib");
  const uint16_t version[4] = {1, 0, 0, 0};
  const Bytes program = windowsTestProgram(u"Me", u"App", version, {});
  ASSERT_TRUE(writeWholeFile(windowsApp + "/app.exe", std::string(program.begin(), program.end())));
  ASSERT_TRUE(writeWholeFile(windowsApp + "/lib/real.txt", "real\n"));
  fs::create_symlink("real.txt", windowsApp + "/lib/alias.txt");
  const std::string block = root + "/links.block", stub = root + "/stub.exe", out = root + "/app-onefile.exe";
  ASSERT_EQ(pack({"--quiet", "--main", "app.exe", windowsApp, "-o", block}).status, 0u);
  const Bytes stubImage = windowsTestStub();
  ASSERT_TRUE(writeWholeFile(stub, std::string(stubImage.begin(), stubImage.end())));
  const RunResult refused = pack({"--quiet", "--block", block, "--stub", stub, "-o", out});
  EXPECT_EQ(refused.status, 1u);
  EXPECT_NE(refused.err.find("it holds symbolic links, which a Windows launcher cannot make"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(out));
  const RunResult carried = pack({"--quiet", "--block", block, "--stub", stub, "-o", out, "--unchecked-block"});
  EXPECT_EQ(carried.status, 0u) << carried.err;
  EXPECT_NE(carried.err.find("note: --block"), std::string::npos) << carried.err;
}

// A name that is not UTF-16 (a lone surrogate) would be written under another name: --extract and
// --verify of a hand-made block refuse it, --list --json too, and nothing takes such a name.
TEST_F(Links, ANameThatIsNotUtf16IsRefusedByTheInspectingCommands) {
  std::string bad = record("main", "#!/bin/sh\nexit 0\n", false);
  const std::string content = "x\n";
  std::string name = std::string("b\0a\0d\0", 6) + std::string("\x00\xD8", 2) + std::string(2, '\0');
  putLittleEndian(name, content.size(), 8);
  const uint32_t crc = static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const unsigned char *>(content.data()), static_cast<unsigned>(content.size())));
  putLittleEndian(name, crc, 4);
  bad += name + content + std::string(2, '\0');
  const std::string block = root + "/bad-name.block";
  ASSERT_TRUE(writeWholeFile(block, blockOf(bad, "", false)));
  const RunResult extracted = pack({"--extract", block, "-o", root + "/out"});
  EXPECT_EQ(extracted.status, 1u);
  EXPECT_NE(extracted.err.find("entry 2 has a name that is not valid UTF-16"), std::string::npos) << extracted.err;
  EXPECT_EQ(filesBelow(root + "/out"), std::vector<fs::path>{fs::path("main")});
  EXPECT_EQ(pack({"--verify", block}).status, 1u);
  EXPECT_EQ(pack({"--list", block, "--json"}).status, 1u);
}

}  // namespace
