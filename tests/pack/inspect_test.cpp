// Looking into launchers without running them: --info and --json, --extract, --verify on sound and
// damaged launchers, and --exclude when packing.
#include <filesystem>
#include <tuple>
#include <gtest/gtest.h>
#include <zstd.h>

#include "pack_run.h"
#include "pe_test_image.h"
#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

class Inspecting : public testing::Test {
 protected:
  void SetUp() override {
    root = makeTempDirectory("inspect-test");
    app = root + "/app";
    cache = root + "/cache";
    fs::create_directories(app + "/data");
    fs::copy_file(TEST_CHILD_PATH, app + "/test_child");
    ASSERT_TRUE(writeWholeFile(app + "/data/readme.txt", "unpacked beside the child\n"));
    ASSERT_TRUE(writeWholeFile(app + "/data/quote\"tab\t.txt", std::string(5000, 'q')));
  }
  void TearDown() override { fs::remove_all(root); }

  // The packer with XDG_CACHE_HOME in this test's folder, as --info reads it.
  RunResult packHere(const std::vector<std::string> &arguments, const std::string &input = "") const {
    RunOptions options;
    options.arguments = arguments;
    options.environment["XDG_CACHE_HOME"] = cache;
    options.input = input;
    return runProgram(PACKER_PATH, options);
  }

  // A launcher of the test application in several frames, with fixed arguments and a table.
  std::string makeLauncher() const {
    const std::string launcher = root + "/launcher";
    const RunResult packed =
        pack({"--quiet", "--main", "test_child", app, "--stub", STUB_PATH, "-o", launcher, "--frame-size", "64K",
              "--target-spec", "{CACHE_DIR}/{COMPANY}/{PRODUCT}", "--company", "Me \"Q\"", "--product", "My App",
              "--arg", "{TARGET_DIR}/data", "--arg", "two\\ \"words\"", "--tie-child", "off"});
    EXPECT_EQ(packed.status, 0u) << packed.err;
    return launcher;
  }

  // Where the region and the block lie in a finished Linux launcher's file.
  void regionPlace(const std::string &bytes, uint64_t *region, uint64_t *block, uint64_t *blockLength) const {
    *region = littleEndianAt(bytes, bytes.size() - 24, 8);
    *block = *region + littleEndianAt(bytes, *region + 16, 8);
    *blockLength = littleEndianAt(bytes, *region + 24, 8);
  }

  // The frame count the launcher's table of contents lists (the test child's size, and so the
  // count, differs between builds).
  std::string tableFrames(const std::string &launcher) const {
    const std::string bytes = readWholeFile(launcher);
    uint64_t region = 0, block = 0, blockLength = 0;
    regionPlace(bytes, &region, &block, &blockLength);
    return std::to_string(littleEndianAt(bytes, region + littleEndianAt(bytes, region + 32, 8) + 32, 4));
  }

  // Runs python3 with script on text given on standard input; its standard output.
  std::string python(const std::string &script, const std::string &input) const {
    RunOptions options;
    options.arguments = {"-c", script};
    options.input = input;
    const RunResult result = runProgram("/usr/bin/python3", options);
    EXPECT_EQ(result.status, 0u) << result.err;
    return result.out;
  }

  std::string root, app, cache;
};

TEST_F(Inspecting, InfoShowsSettingsFixedArgumentsFilesFramesAndTheFolderForThisUser) {
  const std::string launcher = makeLauncher();
  const RunResult info = packHere({"--info", launcher});
  ASSERT_EQ(info.status, 0u) << info.err;
  const std::string folder = cache + "/Me \"Q\"/My App";
  for (const std::string &line : std::vector<std::string>{
           "kind: a Linux launcher\n", "target spec: {CACHE_DIR}/{COMPANY}/{PRODUCT}\n", "target folder: " + folder + "\n",
        "company: Me \"Q\"\n", "product: My App\n", "tie-child: off\n", "clean-old-versions: on\n",
        "fixed arguments: 2\n  1\t{TARGET_DIR}/data\n  2\ttwo\\ \"words\"\n", "files: 3, ",
        "  test_child\t" + std::to_string(fs::file_size(TEST_CHILD_PATH)) + "\t"}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\nin:\n" << info.out;
  }
  EXPECT_EQ(info.out.find("data/readme.txt"), std::string::npos);  // names as stored: backslashes
  EXPECT_NE(info.out.find("  data\\readme.txt\t26\t"), std::string::npos) << info.out;
  const std::string frames = tableFrames(launcher);
  EXPECT_GE(std::stoi(frames), 2);
  EXPECT_NE(info.out.find("frames: " + frames + " "), std::string::npos) << info.out;

  // The same as one JSON document, every string escaped.
  const RunResult json = packHere({"--info", launcher, "--json"});
  ASSERT_EQ(json.status, 0u) << json.err;
  EXPECT_EQ(python("import json,sys\nd=json.load(sys.stdin)\n"
                   "print(d['kind'], d['company'], d['targetFolder'], d['fixedArguments'], d['flags']['tieChild'],"
                   " len(d['files']), len(d['frames']), d['tableOfContents']['entries'], sorted(f['name'] for f in d['files']))",
                   json.out),
            "linux-launcher Me \"Q\" " + folder + " ['{TARGET_DIR}/data', 'two\\\\ \"words\"'] False 3 " + frames + " 3 "
            "['data\\\\quote\"tab\\t.txt', 'data\\\\readme.txt', 'test_child']\n");
  const RunResult list = packHere({"--list", launcher, "--json"});
  ASSERT_EQ(list.status, 0u) << list.err;
  EXPECT_EQ(python("import json,sys\nd=json.load(sys.stdin)\nprint([(f['name'], f['size']) for f in d['files']][1:])",
                   list.out),
            "[('data\\\\quote\"tab\\t.txt', 5000), ('data\\\\readme.txt', 26)]\n");
  EXPECT_EQ(packHere({"--verify", launcher, "--json"}).status, 2u);
}

TEST_F(Inspecting, InfoOfAWindowsLauncherSaysItsFolderIsKnownOnlyOnWindows) {
  // A small PE image with a region stands for the Windows stub; a ready block is carried as it is.
  const std::string stub = root + "/stub.exe", block = root + "/app.block", launcher = root + "/app.exe";
  const Bytes image = windowsTestStub();
  ASSERT_TRUE(writeWholeFile(stub, std::string(image.begin(), image.end())));
  ASSERT_EQ(pack({"--quiet", "--main", "test_child", app, "-o", block}).status, 0u);
  // The block is this system's application (its main program no PE image, a name Windows cannot
  // hold): carried unchecked, since only what --info says of a Windows launcher matters here.
  const RunResult packed =
      pack({"--quiet", "--block", block, "--stub", stub, "-o", launcher, "--arg", "{TARGET_DIR}\\x", "--unchecked-block"});
  ASSERT_EQ(packed.status, 0u) << packed.err;
  const RunResult info = packHere({"--info", launcher});
  EXPECT_EQ(info.status, 0u) << info.err;
  EXPECT_NE(info.out.find("fixed arguments: 1\n  1\t{TARGET_DIR}\\x\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("kind: a Windows launcher\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("target folder: a Windows launcher inspected on Linux"), std::string::npos) << info.out;
}

TEST_F(Inspecting, ExtractWritesEveryFileCheckedAndRunsNothing) {
  const std::string launcher = makeLauncher();
  const std::string out = root + "/out";
  const RunResult extracted = packHere({"--extract", launcher, "-o", out});
  ASSERT_EQ(extracted.status, 0u) << extracted.err;
  EXPECT_EQ(readWholeFile(out + "/test_child"), readWholeFile(TEST_CHILD_PATH));
  EXPECT_EQ(readWholeFile(out + "/data/readme.txt"), "unpacked beside the child\n");
  EXPECT_EQ(readWholeFile(out + "/data/quote\"tab\t.txt"), std::string(5000, 'q'));
  EXPECT_NE(fs::status(out + "/test_child").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(fs::exists(cache)) << "nothing ran";

  // A folder that is there is taken only when empty; a file is no folder.
  EXPECT_EQ(packHere({"--extract", launcher, "-o", out}).status, 1u);
  fs::create_directories(root + "/empty");
  EXPECT_EQ(packHere({"--extract", launcher, "-o", root + "/empty"}).status, 0u);
  const RunResult onFile = packHere({"--extract", launcher, "-o", out + "/test_child"});
  EXPECT_EQ(onFile.status, 1u);
  EXPECT_NE(onFile.err.find("is no folder"), std::string::npos) << onFile.err;
  EXPECT_EQ(packHere({"--extract", launcher}).status, 2u);
}

// A block made by hand: records (name, content, stored CRC) in one frame, then the block's end.
std::string handMadeBlock(const std::vector<std::tuple<std::u16string, std::string, uint32_t>> &records) {
  std::string stream;
  for (const auto &[name, content, crc] : records) {
    for (char16_t unit : name) stream += std::string{static_cast<char>(unit), static_cast<char>(unit >> 8)};
    stream += std::string(2, '\0');
    for (int i = 0; i < 8; ++i) stream += static_cast<char>(static_cast<uint64_t>(content.size()) >> (8 * i));
    for (int i = 0; i < 4; ++i) stream += static_cast<char>(crc >> (8 * i));
    stream += content;
  }
  stream += std::string(2, '\0');
  std::string frame(ZSTD_compressBound(stream.size()), '\0');
  frame.resize(ZSTD_compress(&frame[0], frame.size(), stream.data(), stream.size(), 3));
  std::string block = "ZQV" + frame + std::string(3, '\0');
  const uint64_t before = block.size();
  for (int i = 0; i < 8; ++i) block += static_cast<char>(before >> (8 * i));
  return block;
}

// Blocks that decode but that no start would unpack: --extract writes nothing outside its folder
// and no file that does not match its record, --verify names the record.
TEST_F(Inspecting, ExtractAndVerifyRefuseNamesLeavingTheFolderAndContentNotMatchingItsCrc) {
  struct Case {
    const char *what;
    std::string block;
    std::string named;
    const char *absent;  // a file that must not be written
  };
  const Case cases[] = {
      {"a name climbing out", handMadeBlock({{u"main", "", 1}, {u"..\\escaped", "", 1}}),
       "'..\\escaped' has a name that leads out of the folder", "/escaped"},
      {"a stored CRC that is not the content's", handMadeBlock({{u"main", "", 1}, {u"wrong", "abc", 0x352441c3}}),
       "entry 'wrong' is damaged: its content's CRC-32 is 352441c2, the record stores 352441c3", "/inner/out/wrong"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root + "/inner");
    ASSERT_TRUE(writeWholeFile(root + "/made.block", c.block));
    fs::create_directories(root + "/inner");
    const RunResult result = packHere({"--extract", root + "/made.block", "-o", root + "/inner/out"});
    EXPECT_EQ(result.status, 1u);
    EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
    EXPECT_TRUE(fs::exists(root + "/inner/out/main"));
    EXPECT_FALSE(fs::exists(root + "/inner/escaped"));
    EXPECT_FALSE(fs::exists(root + c.absent));
    const RunResult verified = packHere({"--verify", root + "/made.block"});
    EXPECT_EQ(verified.status, 1u);
    EXPECT_NE(verified.err.find(c.named), std::string::npos) << verified.err;
  }
  ASSERT_TRUE(writeWholeFile(root + "/made.block", handMadeBlock({{u"main", "abc", 0x352441c2}})));
  EXPECT_EQ(packHere({"--verify", root + "/made.block"}).status, 0u);
}

// One changed byte in the block's content, in a record's stored CRC inside the table of
// contents, or in the region's header: --verify names it, --extract stops at it.
TEST_F(Inspecting, VerifyPassesASoundLauncherAndNamesEachDamage) {
  const std::string launcher = makeLauncher();
  const RunResult sound = packHere({"--verify", launcher});
  EXPECT_EQ(sound.status, 0u) << sound.err;
  EXPECT_EQ(sound.out, "'" + launcher + "' is sound: 3 files, " + tableFrames(launcher) +
                           " frames, the table of contents agrees with the block\n");

  const std::string bytes = readWholeFile(launcher);
  uint64_t region = 0, block = 0, blockLength = 0;
  regionPlace(bytes, &region, &block, &blockLength);
  const uint64_t table = region + littleEndianAt(bytes, region + 32, 8);
  struct Damage {
    const char *what;
    uint64_t at;
    std::string named;
  };
  const Damage damages[] = {
      {"a byte in the middle of the block", block + blockLength / 2, "the block is damaged: "},
      {"a byte in the table's first stored CRC", table + 40 + 8,
       "the table of contents does not agree with the block: entry 1 'test_child' has the CRC-32 "},
      {"the region's signature", region + 1, "does not read"},
      // Only the checksum sees a changed text: the table still agrees with the block.
      {"a byte of the target spec", region + littleEndianAt(bytes, region + 48, 4), "its checksum does not match"},
  };
  for (const Damage &damage : damages) {
    SCOPED_TRACE(damage.what);
    std::string changed = bytes;
    changed[damage.at] = static_cast<char>(changed[damage.at] ^ 0x20);
    const std::string damaged = root + "/damaged";
    ASSERT_TRUE(writeWholeFile(damaged, changed));
    const RunResult verified = packHere({"--verify", damaged});
    EXPECT_EQ(verified.status, 1u);
    EXPECT_EQ(verified.out, "");
    EXPECT_NE(verified.err.find(damage.named), std::string::npos) << verified.err;
    // The listing as one JSON document checks the launcher as the listing in lines does.
    EXPECT_EQ(packHere({"--list", damaged, "--json"}).status, 1u);
  }
  std::string changed = bytes;
  changed[block + blockLength / 2] = static_cast<char>(changed[block + blockLength / 2] ^ 0x20);
  ASSERT_TRUE(writeWholeFile(root + "/damaged", changed));
  const RunResult extracted = packHere({"--extract", root + "/damaged", "-o", root + "/out"});
  EXPECT_EQ(extracted.status, 1u);
  EXPECT_NE(extracted.err.find("test_child"), std::string::npos) << extracted.err;
  EXPECT_FALSE(fs::exists(root + "/out/test_child")) << "a damaged file is not left behind";

  // A region whose checksum does not match is a launcher that would not start: nothing is written
  // from it, and --info says it is damaged.
  changed = bytes;
  const uint64_t spec = region + littleEndianAt(bytes, region + 48, 4);
  changed[spec] = static_cast<char>(changed[spec] ^ 0x20);
  ASSERT_TRUE(writeWholeFile(root + "/damaged", changed));
  const RunResult unsealed = packHere({"--extract", root + "/damaged", "-o", root + "/sealed-out"});
  EXPECT_EQ(unsealed.status, 1u);
  EXPECT_NE(unsealed.err.find("its checksum does not match"), std::string::npos) << unsealed.err;
  EXPECT_FALSE(fs::exists(root + "/sealed-out/test_child"));
  const RunResult info = packHere({"--info", root + "/damaged"});
  EXPECT_EQ(info.status, 1u);
  EXPECT_NE(info.err.find("its checksum does not match"), std::string::npos) << info.err;
}

TEST_F(Inspecting, ExcludeLeavesOutWhatItsPatternsMatchButNeverTheMainProgram) {
  for (const char *file : {"a.pyc", "lib/b.pyc", "lib/deep/c.pyc", "lib/keep.py", "skip/x.txt", "skip2/y.txt", "q1.txt"}) {
    fs::create_directories((fs::path(app) / file).parent_path());
    ASSERT_TRUE(writeWholeFile(app + "/" + file, file));
  }
  // A link out of the folder is refused, unless it is left out.
  fs::create_directory_symlink(root, app + "/outside");
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> left;  // the names left out, beside the link
  };
  const Case cases[] = {
      {{"*.pyc"}, {"a.pyc"}},
      {{"**/*.pyc"}, {"a.pyc", "lib\\b.pyc", "lib\\deep\\c.pyc"}},
      {{"**.pyc"}, {"a.pyc", "lib\\b.pyc", "lib\\deep\\c.pyc"}},
      {{"lib/*"}, {"lib\\b.pyc", "lib\\keep.py", "lib\\deep\\c.pyc"}},
      {{"lib\\*.pyc", "skip"}, {"lib\\b.pyc", "skip\\x.txt"}},
      {{"skip?"}, {"skip2\\y.txt"}},
      {{"q?.txt", "data"}, {"q1.txt", "data\\readme.txt", "data\\quote\"tab\t.txt"}},
  };
  const std::string block = root + "/app.block";
  for (const Case &c : cases) {
    std::vector<std::string> arguments = {"--quiet", "--main", "test_child", app, "-o", block, "--exclude", "outside"};
    for (const std::string &pattern : c.patterns) arguments.insert(arguments.end(), {"--exclude", pattern});
    SCOPED_TRACE(c.patterns[0]);
    const RunResult packed = pack(arguments);
    ASSERT_EQ(packed.status, 0u) << packed.err;
    const RunResult listed = pack({"--list", block});
    for (const char *file : {"test_child", "a.pyc", "lib\\b.pyc", "lib\\deep\\c.pyc", "lib\\keep.py", "skip\\x.txt",
                             "skip2\\y.txt", "q1.txt", "data\\readme.txt"}) {
      const bool gone = std::find(c.left.begin(), c.left.end(), file) != c.left.end();
      EXPECT_EQ(listed.out.find(std::string(file) + "\t") == std::string::npos, gone) << file << "\n" << listed.out;
    }
    EXPECT_EQ(listed.out.find("outside"), std::string::npos);
  }
  const RunResult refused = pack({"--quiet", "--main", "test_child", app, "-o", block});
  EXPECT_EQ(refused.status, 1u);
  EXPECT_NE(refused.err.find("leads out of the application folder"), std::string::npos) << refused.err;
  for (const char *pattern : {"test_*", "**"}) {
    const RunResult main = pack({"--quiet", "--main", "test_child", app, "-o", block, "--exclude", pattern});
    EXPECT_EQ(main.status, 1u) << pattern;
    EXPECT_NE(main.err.find("leaves out the main program 'test_child', which cannot be excluded"), std::string::npos)
        << main.err;
  }
  EXPECT_EQ(pack({"--list", block, "--exclude", "x"}).status, 2u);
}

}  // namespace
