// launcher-pack finishing the Linux stub: the stub alone, launchers made from a folder and from a
// block, identical bytes for identical inputs, listing a launcher, the region a launcher carries,
// damaged regions, and every refused input.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <zlib.h>

#include "pack_run.h"
#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string headerError = "Error, couldn't find attached data header.\n";
const std::string decodeError = "Error, couldn't decode attached data.\n";

// Gives each test a temporary folder with a small application to pack. The cache path is only
// named, never created here, so its existence after a run shows that a launcher unpacked
// something.
class StubPacking : public testing::Test {
 protected:
  void SetUp() override {
    root = makeTempDirectory("stub-pack-test");
    app = root + "/app";
    cache = root + "/cache";
    fs::create_directories(app + "/data");
    fs::copy_file(TEST_CHILD_PATH, app + "/test_child");
    ASSERT_TRUE(writeWholeFile(app + "/data/readme.txt", "unpacked beside the child\n"));
  }
  void TearDown() override { fs::remove_all(root); }

  RunResult run(const std::string &image, const std::vector<std::string> &arguments = {}) const {
    RunOptions options;
    options.arguments = arguments;
    // Sends the launcher's cache into the test's own folder, which keeps runs apart from the
    // user's real cache and lets TearDown remove what was unpacked.
    options.environment["XDG_CACHE_HOME"] = cache;
    return runProgram(image, options);
  }

  // Packs the test application into the launcher out with these settings after the usual ones.
  RunResult finish(const std::string &out, const std::vector<std::string> &settings = {}) const {
    std::vector<std::string> arguments = {"--quiet", "--main", "test_child", app, "--stub", STUB_PATH, "-o", out};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    return pack(arguments);
  }

  // The region a finished launcher carries, found through its trailer.
  std::string regionOf(const std::string &image) const {
    const std::string bytes = readWholeFile(image);
    // The trailer is the last 24 bytes: region offset, region length and an 8-byte mark. The size
    // test must come first, since the subtraction would wrap around for a shorter file.
    if (bytes.size() < 24 || bytes.substr(bytes.size() - 8) != "ZQVTRAIL") return "";
    const uint64_t offset = littleEndianAt(bytes, bytes.size() - 24, 8);
    const uint64_t length = littleEndianAt(bytes, bytes.size() - 16, 8);
    // A region starts on a 4096-byte boundary and ends exactly where the trailer begins. Otherwise
    // the result is empty, and the callers' check for at least 80 bytes stops them before they
    // read fields.
    if (offset % 4096 != 0 || offset + length != bytes.size() - 24) return "";
    return bytes.substr(offset, length);
  }

  std::string root, app, cache;
};

TEST_F(StubPacking, TheStubAloneEndsWithTheHeaderErrorAndCreatesNothing) {
  // The message is expected on standard output, with nothing on standard error.
  const RunResult result = run(STUB_PATH);
  EXPECT_EQ(result.status, 2u);
  EXPECT_EQ(result.out, headerError);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(StubPacking, AFinishedLauncherRunsItsChildWithTheGivenSettings) {
  const std::string launcher = root + "/MyApp";
  const RunResult packed = finish(launcher, {"--target-spec", "{CACHE_DIR}/{COMPANY}/{PRODUCT}/{VERSION}", "--company",
                                             "Me", "--product", "My App", "--version", "1.2.3.4"});
  ASSERT_EQ(packed.status, 0u) << packed.err;
  EXPECT_EQ(packed.err, "");
  // Adding the owner's execute bit changes nothing only if it is already set.
  ASSERT_TRUE(fs::status(launcher).permissions() == (fs::status(launcher).permissions() | fs::perms::owner_exec));
  RunOptions options;
  const RunResult result = run(launcher, {"first", "two words"});
  EXPECT_EQ(result.status, 0u) << result.out << result.err;
  // The folder follows from the target spec: the cache path, then company, product and version as
  // given to the packer.
  const std::string folder = cache + "/Me/My App/1.2.3.4";
  EXPECT_EQ(readWholeFile(folder + "/data/readme.txt"), "unpacked beside the child\n");
  const auto report = parseChildReport(result.out);
  // The counts are checked before at(), which would throw on a missing key. The argument with a
  // space must reach the child as one.
  ASSERT_TRUE(report.count("argv[1]") && report.count("argv[2]")) << result.out;
  EXPECT_EQ(report.at("argv[1]"), "first");
  EXPECT_EQ(report.at("argv[2]"), "two words");
}

// The fixed arguments: in the region as zero-terminated UTF-16LE texts, given to the child after
// argument zero and before the caller's own, each {TARGET_DIR} written out; a finished launcher
// standing as the stub keeps them unless --arg is given again.
TEST_F(StubPacking, FixedArgumentsReachTheChildAndCarryOverToARestubbedLauncher) {
  const std::string launcher = root + "/fixed";
  const std::vector<std::string> fixed = {"{TARGET_DIR}/data/readme.txt", "trail\\", "space and trail\\",
                                          "say \"hi\"\\", "", "{TARGET_DIR}{TARGET_DIR}", "{TARGET_DIR"};
  std::vector<std::string> settings = {"--target-spec", "{CACHE_DIR}/fixed dir"};
  for (const std::string &text : fixed) settings.insert(settings.end(), {"--arg", text});
  ASSERT_EQ(finish(launcher, settings).status, 0u);
  const std::string region = regionOf(launcher);
  ASSERT_GE(region.size(), 96u);
  std::string texts;
  for (const std::string &text : fixed) {
    for (char c : text) texts += std::string{c, '\0'};
    texts += std::string(2, '\0');
  }
  EXPECT_EQ(littleEndianAt(region, 92, 4), texts.size());
  EXPECT_EQ(region.substr(littleEndianAt(region, 88, 4), texts.size()), texts);

  const std::string folder = cache + "/fixed dir";
  const std::vector<std::string> expanded = {folder + "/data/readme.txt", "trail\\", "space and trail\\",
                                             "say \"hi\"\\", "", folder + folder, "{TARGET_DIR"};
  const std::string restubbed = root + "/restubbed";
  ASSERT_EQ(pack({"--quiet", "--main", "test_child", app, "--stub", launcher, "-o", restubbed, "--target-spec",
                  "{CACHE_DIR}/fixed dir"}).status, 0u);
  const std::string replaced = root + "/replaced";
  ASSERT_EQ(pack({"--quiet", "--main", "test_child", app, "--stub", launcher, "-o", replaced, "--arg", "only"}).status,
            0u);
  struct Case {
    std::string image;
    std::vector<std::string> fixed, own;
  };
  for (const Case &c : {Case{launcher, expanded, {}}, Case{launcher, expanded, {"own", "own two\\"}},
                        Case{restubbed, expanded, {"x"}}, Case{replaced, {"only"}, {"y"}}}) {
    SCOPED_TRACE(c.image + " with " + std::to_string(c.own.size()) + " own arguments");
    const RunResult result = run(c.image, c.own);
    ASSERT_EQ(result.status, 0u) << result.err;
    auto report = parseChildReport(result.out);
    std::vector<std::string> expected = c.fixed;
    expected.insert(expected.end(), c.own.begin(), c.own.end());
    ASSERT_EQ(report["argc"], std::to_string(expected.size() + 1)) << result.out;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(report["argv[" + std::to_string(i + 1) + "]"], expected[i]) << "argument " << i + 1;
    }
  }
  EXPECT_EQ(readWholeFile(folder + "/data/readme.txt"), "unpacked beside the child\n");
}

TEST_F(StubPacking, TheRegionHoldsTheSettingsTheTableAndTheBlockAligned) {
  const std::string block = root + "/app.block";
  ASSERT_EQ(pack({"--quiet", "--main", "test_child", app, "-o", block}).status, 0u);
  const std::string launcher = root + "/launcher";
  ASSERT_EQ(pack({"--block", block, "--stub", STUB_PATH, "-o", launcher, "--company", "C\xC3\xA9", "--tie-child",
                  "off", "--progress-window", "on", "--exec-child", "on"})
                .status,
            0u);
  const std::string region = regionOf(launcher);
  ASSERT_GE(region.size(), 96u);
  EXPECT_EQ(region.substr(0, 8), "ZQVREGON");
  EXPECT_EQ(littleEndianAt(region, 8, 4), 3u);
  EXPECT_EQ(littleEndianAt(region, 84, 4), 0u);  // reserved
  EXPECT_EQ(littleEndianAt(region, 92, 4), 0u);  // no fixed arguments
  EXPECT_EQ(littleEndianAt(region, 12, 4), 2u | 4u);
  const uint64_t blockOffset = littleEndianAt(region, 16, 8);
  EXPECT_EQ(blockOffset % 16, 0u);
  EXPECT_EQ(region.substr(blockOffset, littleEndianAt(region, 24, 8)), readWholeFile(block));
  EXPECT_EQ(littleEndianAt(region, 32, 8) % 16, 0u);
  EXPECT_EQ(region.substr(littleEndianAt(region, 32, 8), 8), "ZQVTABLE");
  // The company as UTF-16LE, zero-terminated.
  EXPECT_EQ(littleEndianAt(region, 60, 4), 2u);
  EXPECT_EQ(region.substr(littleEndianAt(region, 56, 4), 6), std::string("C\0\xE9\0\0\0", 6));

  // Without a table, and with the stub's flags (tie child and progress window).
  ASSERT_EQ(pack({"--block", block, "--stub", STUB_PATH, "-o", launcher, "--toc", "off"}).status, 0u);
  const std::string plain = regionOf(launcher);
  ASSERT_GE(plain.size(), 96u);
  EXPECT_EQ(littleEndianAt(plain, 40, 8), 0u);
  EXPECT_EQ(littleEndianAt(plain, 12, 4), 1u | 2u);
}

// Removing old versions is the default, so its bit says "keep": a region without it (every region
// made before the setting) removes them.
TEST_F(StubPacking, CleanOldVersionsOffIsTheOnlySettingThatSetsTheKeepBit) {
  const std::string block = root + "/app.block";
  ASSERT_EQ(pack({"--quiet", "--main", "test_child", app, "-o", block}).status, 0u);
  const std::string launcher = root + "/launcher";
  struct Case {
    std::vector<std::string> options;
    uint64_t keepBit;
  };
  for (const Case &c : {Case{{}, 0u}, Case{{"--clean-old-versions", "on"}, 0u}, Case{{"--clean-old-versions", "off"}, 8u}}) {
    std::vector<std::string> arguments = {"--block", block, "--stub", STUB_PATH, "-o", launcher};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(c.options.empty() ? "default" : c.options.back());
    ASSERT_EQ(pack(arguments).status, 0u);
    const std::string region = regionOf(launcher);
    ASSERT_GE(region.size(), 96u);
    EXPECT_EQ(littleEndianAt(region, 12, 4) & 8u, c.keepBit);
  }
  EXPECT_EQ(pack({"--block", block, "--stub", STUB_PATH, "-o", launcher, "--clean-old-versions", "maybe"}).status, 2u);
}

// Builds one launcher four ways: from the folder, from the folder with three threads, from a block
// made beforehand, and from that block with a finished launcher as the stub. Settings are the same
// throughout, so any difference comes from the route.
TEST_F(StubPacking, TheSameInputsGiveTheSameBytesByEveryRoute) {
  const std::vector<std::string> settings = {"--product", "Same", "--version", "4.3.2.1"};
  ASSERT_EQ(finish(root + "/one", settings).status, 0u);
  std::vector<std::string> threaded = settings;
  threaded.insert(threaded.end(), {"--threads", "3"});
  ASSERT_EQ(finish(root + "/two", threaded).status, 0u);
  const std::string block = root + "/app.block";
  ASSERT_EQ(pack({"--quiet", "--main", "test_child", app, "-o", block}).status, 0u);
  std::vector<std::string> fromBlock = {"--block", block, "--stub", STUB_PATH, "-o", root + "/three"};
  fromBlock.insert(fromBlock.end(), settings.begin(), settings.end());
  ASSERT_EQ(pack(fromBlock).status, 0u);
  // A finished launcher taken as the stub gives what its stub gives.
  std::vector<std::string> again = {"--block", block, "--stub", root + "/three", "-o", root + "/four"};
  again.insert(again.end(), settings.begin(), settings.end());
  ASSERT_EQ(pack(again).status, 0u);
  const std::string first = readWholeFile(root + "/one");
  // A launcher must be larger than its stub, which also rules out that the comparisons below pass
  // on empty files.
  ASSERT_GT(first.size(), fs::file_size(STUB_PATH));
  // Whole files are compared inside EXPECT_TRUE so that a mismatch does not print both binaries.
  EXPECT_TRUE(readWholeFile(root + "/two") == first);
  EXPECT_TRUE(readWholeFile(root + "/three") == first);
  EXPECT_TRUE(readWholeFile(root + "/four") == first);
  // The stub's own bytes come first, unchanged.
  EXPECT_TRUE(first.compare(0, fs::file_size(STUB_PATH), readWholeFile(STUB_PATH)) == 0);
}

// The block and the launcher are packed separately from the same folder, so their listings can be
// compared as text. --list-toc must print the same as --list, and a stub without a payload must be
// refused with a message of its own.
TEST_F(StubPacking, ListOfALauncherIsListOfItsBlock) {
  const std::string block = root + "/app.block";
  ASSERT_EQ(pack({"--quiet", "--main", "test_child", app, "-o", block}).status, 0u);
  const std::string launcher = root + "/launcher";
  ASSERT_EQ(finish(launcher).status, 0u);
  const RunResult fromBlock = pack({"--list", block});
  ASSERT_EQ(fromBlock.status, 0u) << fromBlock.err;
  // Without this, two empty listings would count as equal.
  ASSERT_NE(fromBlock.out, "");
  const RunResult fromLauncher = pack({"--list", launcher});
  EXPECT_EQ(fromLauncher.status, 0u) << fromLauncher.err;
  EXPECT_EQ(fromLauncher.out, fromBlock.out);
  const RunResult table = pack({"--list-toc", launcher});
  EXPECT_EQ(table.status, 0u) << table.err;
  EXPECT_EQ(table.out, fromBlock.out);
  const RunResult stub = pack({"--list", STUB_PATH});
  EXPECT_EQ(stub.status, 1u);
  EXPECT_NE(stub.err.find("'" + std::string(STUB_PATH) + "' is a launcher stub: it carries no block"), std::string::npos)
      << stub.err;
}

TEST_F(StubPacking, ADamagedRegionIsNoPayload) {
  const std::string launcher = root + "/launcher";
  ASSERT_EQ(finish(launcher).status, 0u);
  const std::string good = readWholeFile(launcher);
  const size_t trailer = good.size() - 24;
  const uint64_t regionOffset = littleEndianAt(good, trailer, 8);
  const uint64_t regionLength = littleEndianAt(good, trailer + 8, 8);
  struct Case {
    const char *what;
    size_t at;
    uint64_t value;
    unsigned width;
  };
  const Case cases[] = {
      {"a block that runs past the region", regionOffset + 24, regionLength, 8},
      {"a table that starts past the region", regionOffset + 32, regionLength + 1, 8},
      {"a text without its terminator", regionOffset + 52, regionLength, 4},
      {"a text at an odd offset", regionOffset + 48, 81, 4},
      // An empty company at an odd offset whose two bytes are zero: the terminator is in place, so
      // only the offset's parity refuses it (the last unit of an ASCII spec and its terminator).
      {"an empty text at an odd offset, its terminator in place", regionOffset + 56,
       littleEndianAt(good, regionOffset + 48, 4) + 2 * littleEndianAt(good, regionOffset + 52, 4) - 1, 8},
      {"another format version", regionOffset + 8, 4, 4},
      {"an earlier format version", regionOffset + 8, 2, 4},
      {"the first format version", regionOffset + 8, 1, 4},
      {"a wrong checksum", regionOffset + 80, littleEndianAt(good, regionOffset + 80, 4) ^ 1, 4},
      {"a changed byte of the target spec", regionOffset + littleEndianAt(good, regionOffset + 48, 4),
       littleEndianAt(good, regionOffset + littleEndianAt(good, regionOffset + 48, 4), 1) ^ 0x20, 1},
      {"a changed flag", regionOffset + 12, littleEndianAt(good, regionOffset + 12, 4) ^ 8, 4},
      {"a nonzero reserved field", regionOffset + 84, 1, 4},
      {"a trailer naming a region past the file", trailer + 8, regionLength + 1, 8},
      {"a trailer naming an unaligned region", trailer, regionOffset + 16, 8},
  };
  for (const Case &damage : cases) {
    std::string bytes = good;
    putLittleEndianAt(bytes, damage.at, damage.value, damage.width);
    ASSERT_TRUE(writeWholeFile(launcher, bytes));
    fs::permissions(launcher, fs::perms::owner_all);
    const RunResult result = run(launcher);
    // A region that is there but does not read is a damaged launcher, not a stub.
    EXPECT_EQ(result.status, 2u) << damage.what;
    EXPECT_EQ(result.out, decodeError) << damage.what;
    EXPECT_FALSE(fs::exists(cache)) << damage.what;
  }
  // Fixed arguments (offset, byte length) laid over the target spec's text, which ends with its
  // terminator: each must lie inside, start even, hold whole units and end terminated.
  const uint64_t spec = littleEndianAt(good, regionOffset + 48, 4);
  const uint64_t specBytes = 2 * littleEndianAt(good, regionOffset + 52, 4);
  struct FixedCase {
    const char *what;
    uint64_t offset, length;
    bool reads;
  };
  const FixedCase fixedCases[] = {
      {"the spec and its terminator as one fixed argument", spec, specBytes + 2, true},
      {"without the terminator", spec, specBytes, false},
      {"an odd length", spec, specBytes + 1, false},
      {"an odd offset", spec + 1, specBytes + 1, false},
      {"inside the header", 64, specBytes + 2, false},
      {"past the region", spec, regionLength - spec + 2, false},
  };
  for (const FixedCase &damage : fixedCases) {
    std::string bytes = good;
    putLittleEndianAt(bytes, regionOffset + 88, damage.offset, 4);
    putLittleEndianAt(bytes, regionOffset + 92, damage.length, 4);
    // Sealed again, so the layout's own checks are what refuses it, not the checksum.
    resealRegion(bytes, regionOffset);
    ASSERT_TRUE(writeWholeFile(launcher, bytes));
    fs::permissions(launcher, fs::perms::owner_all);
    const RunResult result = run(launcher);
    EXPECT_EQ(result.status, damage.reads ? 0u : 2u) << damage.what << result.out;
    EXPECT_EQ(result.out == decodeError, !damage.reads) << damage.what;
    fs::remove_all(cache);
  }
}

// A table that does not describe its block, and a region whose checksum does not match: --list
// names what disagrees and fails, and the launcher ends with the decode message. A table changed
// with its region's checksum made again is what a packer that wrote a wrong table would give.
TEST_F(StubPacking, ListOfALauncherNamesWhereItsTableAndBlockDisagree) {
  const std::string launcher = root + "/launcher";
  ASSERT_EQ(finish(launcher).status, 0u);
  const std::string good = readWholeFile(launcher);
  const uint64_t region = littleEndianAt(good, good.size() - 24, 8);
  const uint64_t table = region + littleEndianAt(good, region + 32, 8);
  const uint64_t entry1 = table + 40 + 24;  // data/readme.txt, after the main program
  const uint64_t name1 = table + littleEndianAt(good, entry1 + 12, 4);
  struct Case {
    const char *what;
    uint64_t at;
    bool reseal;
    std::string says;
  };
  const Case cases[] = {
      {"a name in the table", name1, true, "entry 2 is named 'eata\\readme.txt' where the block holds 'data\\readme.txt'"},
      {"a CRC-32 in the table", entry1 + 8, true, "entry 2 'data\\readme.txt' has the CRC-32 "},
      {"a size in the table", entry1, true, "entry 2 'data\\readme.txt' has the size 27 where the block holds 26"},
      {"the entry count in the table", table + 12, true, "the table of contents does not agree with the block: it "},
      {"a name in the table, the checksum left", name1, false, "entry 2 is named 'eata"},
      {"the target spec", region + littleEndianAt(good, region + 48, 4), false, "its checksum does not match"},
  };
  for (const Case &damage : cases) {
    SCOPED_TRACE(damage.what);
    std::string bytes = good;
    bytes[damage.at] = static_cast<char>(bytes[damage.at] ^ 0x01);
    if (damage.reseal) resealRegion(bytes, region);
    ASSERT_TRUE(writeWholeFile(launcher, bytes));
    fs::permissions(launcher, fs::perms::owner_all);
    const RunResult listed = pack({"--list", launcher});
    EXPECT_EQ(listed.status, 1u) << listed.out << listed.err;
    EXPECT_NE(listed.err.find(damage.says), std::string::npos) << listed.err;
    const RunResult json = pack({"--list", launcher, "--json"});
    EXPECT_EQ(json.status, 1u) << json.out;
    EXPECT_NE(json.err.find(damage.says), std::string::npos) << json.err;
    const RunResult result = run(launcher);
    EXPECT_EQ(result.status, 2u) << result.out << result.err;
    EXPECT_EQ(result.out, decodeError);
    // Nothing but the application's own files, byte for byte, where they belong.
    if (fs::exists(cache)) {
      for (const auto &item : fs::recursive_directory_iterator(cache)) {
        if (!item.is_regular_file()) continue;
        const std::string name = item.path().filename().string();
        ASSERT_TRUE(name == "test_child" || name == "readme.txt") << item.path();
        const std::string original = name == "test_child" ? app + "/test_child" : app + "/data/readme.txt";
        EXPECT_TRUE(readWholeFile(item.path().string()) == readWholeFile(original)) << item.path();
      }
    }
    fs::remove_all(cache);
  }
  // The sound launcher lists as its block does.
  ASSERT_TRUE(writeWholeFile(launcher, good));
  EXPECT_EQ(pack({"--list", launcher}).status, 0u);
}

TEST_F(StubPacking, ATrailerNamingNoSoundRegionIsRefusedByPackerAndLauncherAlike) {
  const std::string launcher = root + "/launcher";
  ASSERT_EQ(finish(launcher).status, 0u);
  const std::string good = readWholeFile(launcher);
  const uint64_t trailer = good.size() - 24;
  const uint64_t regionOffset = littleEndianAt(good, trailer, 8);
  const uint64_t regionLength = littleEndianAt(good, trailer + 8, 8);
  ASSERT_EQ(regionOffset + regionLength, trailer);
  const struct {
    const char *what;
    uint64_t offset, length;
  } cases[] = {
      {"a region at offset 0", 0, trailer},
      {"a region inside the ELF's own content", 4096, trailer - 4096},
      {"a region ending before the trailer", regionOffset, regionLength - 16},
      {"a region running past the trailer to the file's end", regionOffset, regionLength + 24},
      {"an unaligned region", regionOffset + 16, regionLength - 16},
      {"an empty region", trailer, 0},
  };
  const std::string damaged = root + "/damaged";
  for (const auto &test : cases) {
    std::string bytes = good;
    putLittleEndianAt(bytes, trailer, test.offset, 8);
    putLittleEndianAt(bytes, trailer + 8, test.length, 8);
    ASSERT_TRUE(writeWholeFile(damaged, bytes));
    fs::permissions(damaged, fs::perms::owner_all);
    const std::string refusal = "'" + damaged + "' is damaged: the trailer at its end names no region";
    const RunResult listed = pack({"--list", damaged});
    EXPECT_EQ(listed.status, 1u) << test.what;
    EXPECT_NE(listed.err.find(refusal), std::string::npos) << test.what << ": " << listed.err;
    EXPECT_EQ(listed.out, "") << test.what;
    const RunResult restubbed = pack({"--quiet", "--main", "test_child", app, "--stub", damaged, "-o", root + "/out"});
    EXPECT_EQ(restubbed.status, 1u) << test.what;
    EXPECT_NE(restubbed.err.find(refusal), std::string::npos) << test.what << ": " << restubbed.err;
    EXPECT_EQ(std::count(restubbed.err.begin(), restubbed.err.end(), '\n'), 1) << test.what << ": " << restubbed.err;
    EXPECT_FALSE(fs::exists(root + "/out")) << test.what;
    const RunResult result = run(damaged);
    EXPECT_EQ(result.status, 2u) << test.what;
    EXPECT_EQ(result.out, decodeError) << test.what;
    EXPECT_FALSE(fs::exists(cache)) << test.what;
  }
}

TEST_F(StubPacking, BadInputsAreRefusedWithOneLineNamingTheFileOrOptionAndNoOutput) {
  const std::string out = root + "/out-launcher";
  ASSERT_TRUE(writeWholeFile(root + "/notes.txt", "no program"));
  struct Case {
    std::vector<std::string> settings;  // after the folder and -o
    std::string names;                  // the file or option the message names
    std::string message;
    unsigned status;
  };
  const std::string packer = PACKER_PATH;
  // Status 2 is for a switch that is neither on nor off and for options that do not go together;
  // files and values that cannot be used give 1. The three versions fail for different reasons:
  // three parts only, a leading zero, and 65536, one more than 16 bits hold. The packer's own
  // binary stands for a real program that is no stub.
  const std::vector<Case> cases = {
      {{"--stub", root + "/notes.txt"}, "'" + root + "/notes.txt'", "is not a launcher stub", 1},
      {{"--stub", packer}, "'" + packer + "'", "is not a launcher stub: it has no placeholder region", 1},
      {{"--stub", root + "/missing-stub"}, "--stub", "cannot read '" + root + "/missing-stub'", 1},
      {{"--stub", STUB_PATH, "--icon", root + "/missing.ico"}, "--icon", "cannot read '" + root + "/missing.ico'", 1},
      {{"--stub", STUB_PATH, "--version", "1.2.3"}, "--version '1.2.3'", "is not four dot-separated numbers", 1},
      {{"--stub", STUB_PATH, "--version", "1.02.3.4"}, "--version '1.02.3.4'", "is not four", 1},
      {{"--stub", STUB_PATH, "--version", "1.2.3.65536"}, "--version '1.2.3.65536'", "is not four", 1},
      {{"--stub", STUB_PATH, "--target-spec", "{CACHE_DIR}/{NOPE}"}, "--target-spec", "unknown placeholder '{NOPE}'", 1},
      {{"--stub", STUB_PATH, "--target-spec", "{CACHE_DIR}/{}"}, "--target-spec", "empty placeholder name", 1},
      {{"--stub", STUB_PATH, "--target-spec", "{TEMP}/a}"}, "--target-spec", "closes no placeholder", 1},
      {{"--stub", STUB_PATH, "--target-spec", "{TEMP}/{PID"}, "--target-spec", "is not closed", 1},
      {{"--stub", STUB_PATH, "--tie-child", "yes"}, "--tie-child", "needs on or off", 2},
      {{"--stub", STUB_PATH, "--block", root + "/notes.txt"}, "--stub", "not both", 2},
      {{"--company", "Me"}, "--company", "goes with --stub: without --stub the output is a block", 2},
      {{"--stub", "win"}, "--stub win", "not one of the stubs windows-gui, windows-console, linux", 1},
  };
  for (const Case &refused : cases) {
    std::vector<std::string> arguments = {"--main", "test_child", app, "-o", out};
    arguments.insert(arguments.end(), refused.settings.begin(), refused.settings.end());
    const RunResult result = pack(arguments);
    // The last setting labels the failures, as the cases differ mostly there.
    const std::string line = refused.settings.back();
    EXPECT_EQ(result.status, refused.status) << line << ": " << result.err;
    EXPECT_NE(result.err.find(refused.message), std::string::npos) << line << ": " << result.err;
    // The name and the message are searched separately, so the test does not fix how they are
    // joined in the line.
    EXPECT_NE(result.err.find(refused.names), std::string::npos) << line << ": " << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << line << ": " << result.err;
    // Looks for the prefix instead of the exact name, so a leftover temporary file named after the
    // output is caught too. rfind with position 0 returns 0 only if the name starts with it.
    for (const auto &item : fs::directory_iterator(root)) {
      EXPECT_NE(item.path().filename().string().rfind("out-launcher", 0), 0u) << line << " left " << item.path();
    }
  }
}

TEST_F(StubPacking, NamedStubsAreLookedUpBesideThePacker) {
  // A packer copied into a release-like layout finds its stubs by name and nowhere else.
  const std::string bin = root + "/release/bin";
  fs::create_directories(bin);
  // The packer is copied because the lookup starts from where the program lies, and the copy has
  // no stubs near it yet.
  fs::copy_file(PACKER_PATH, bin + "/launcher-pack");
  RunOptions options;
  options.arguments = {"--quiet", "--main", "test_child", app, "--stub", "linux", "-o", root + "/named"};
  // The first run must fail and name the folder it searched. The same options are used again
  // below, so only the added stub can explain the later success.
  const RunResult missing = runProgram(bin + "/launcher-pack", options);
  EXPECT_EQ(missing.status, 1u);
  EXPECT_NE(missing.err.find("--stub linux: no launcher-stub-linux in '" + bin + "/stubs'"), std::string::npos)
      << missing.err;
  EXPECT_FALSE(fs::exists(root + "/named"));
  // This folder is not the one the message named: from bin the packer must also reach the share
  // folder next to it.
  fs::create_directories(root + "/release/share/app-launcher/stubs");
  fs::copy_file(STUB_PATH, root + "/release/share/app-launcher/stubs/launcher-stub-linux");
  const RunResult found = runProgram(bin + "/launcher-pack", options);
  EXPECT_EQ(found.status, 0u) << found.err;
  ASSERT_EQ(finish(root + "/by-path").status, 0u);
  // A stub found by name must give the same launcher as the same stub given by path.
  EXPECT_TRUE(readWholeFile(root + "/named") == readWholeFile(root + "/by-path"));
}

}  // namespace
