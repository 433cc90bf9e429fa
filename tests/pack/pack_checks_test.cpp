// launcher-pack's checks of every input against the system of the stub it finishes (a Linux stub
// and a small Windows stub made here), the defaults it takes from the main program, and what it
// tells on success. Each refusal is one line naming the option or file, and leaves no output.
#include <filesystem>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "pe_image.h"
#include "pe_test_image.h"
#include "pack_run.h"
#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Runs the packer on small application folders made in a scratch folder, then reads the result
// back from its bytes. The fixture supplies a Windows stub, a Windows program with known version
// texts and icon, and an ELF program; the tests choose between the two systems case by case.
// Accepted runs are judged by the region inside the finished launcher, which the helpers find and
// decode, or by the packer's listings. Refused runs go through one shared check of status, message
// and absent output. That check looks for leftovers by name, so a successful output has to be
// removed before a refusal is expected under the same name.
std::string asText(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes asBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

// The UTF-16 text of a region's (offset, units) pair at field, as UTF-8 for ASCII texts.
std::string regionText(const std::string &region, size_t field) {
  // The offset counts bytes from the start of the region, while the length counts UTF-16 units, so
  // the loop steps two bytes per unit.
  const uint64_t offset = littleEndianAt(region, field, 4);
  const uint64_t units = littleEndianAt(region, field + 4, 4);
  std::string text;
  for (uint64_t i = 0; i < units; ++i) text.push_back(static_cast<char>(littleEndianAt(region, offset + 2 * i, 2)));
  return text;
}

// The region of a finished launcher of either system: the section .zqvpay of a Windows image,
// or the bytes the trailer of a Linux one names.
std::string regionOf(const std::string &launcher) {
  const std::string bytes = readWholeFile(launcher);
  if (bytes.compare(0, 2, "MZ") == 0) {
    Bytes region;
    std::string error;
    // A Windows image whose region cannot be read gives an empty string, and the caller's
    // comparison then fails instead of the helper.
    return readWindowsRegion(asBytes(bytes), launcher, &region, &error) ? asText(region) : "";
  }
  // The trailer is the last 24 bytes: the region's offset (8), its length (8) and the mark (8).
  // The size is tested first, since the positions counted back from the end would wrap around in a
  // shorter file.
  if (bytes.size() < 24 || bytes.substr(bytes.size() - 8) != "ZQVTRAIL") return "";
  return bytes.substr(littleEndianAt(bytes, bytes.size() - 24, 8), littleEndianAt(bytes, bytes.size() - 16, 8));
}

// The order of the members matters: textsOf fills them by position.
struct Texts {
  std::string spec, company, product, version;
};

// The four pairs lie side by side from byte 48, each 8 bytes long: a 4-byte offset and a 4-byte
// length.
Texts textsOf(const std::string &region) {
  return {regionText(region, 48), regionText(region, 56), regionText(region, 64), regionText(region, 72)};
}

// Gives the block's CRC-32 as eight hex digits in lower case with leading zeros, the form in which
// a default spec carries it as its last folder. The block's offset and length are the 8-byte
// fields at 16 and 24 of the region.
std::string blockCrcOf(const std::string &region) {
  const std::string block = region.substr(littleEndianAt(region, 16, 8), littleEndianAt(region, 24, 8));
  // Eight digits and the closing zero byte.
  char hex[9];
  snprintf(hex, sizeof hex, "%08lx", crc32(0, reinterpret_cast<const Bytef *>(block.data()), block.size()));
  return hex;
}

// The shared ground of the tests: a scratch folder with a Windows stub in it, and the contents of
// one main program per system. Each test builds its own application folders from these.
class PackChecks : public testing::Test {
 protected:
  void SetUp() override {
    root = scratch.path;
    windowsStub = root + "/stub-windows.exe";
    ASSERT_TRUE(writeWholeFile(windowsStub, asText(windowsTestStub())));
    const uint16_t version[4] = {2, 3, 4, 5};
    program = asText(windowsTestProgram(u"Acme Tools", u"Rocket", version, bitmapImage(9)));
  }

  // An application folder called name holding files (path, content); returns its path.
  std::string makeApp(const std::string &name, const std::vector<std::pair<std::string, std::string>> &files) const {
    const std::string folder = root + "/" + name;
    for (const auto &file : files) {
      // A file's path may hold folders, as lib/a.txt does, so its parent is made first; making one
      // that already exists is no error.
      fs::create_directories((fs::path(folder) / file.first).parent_path());
      EXPECT_TRUE(writeWholeFile(folder + "/" + file.first, file.second));
    }
    return folder;
  }

  // True when nothing in root starts with the output's name (no output, no temporary).
  bool nothingWritten(const std::string &name) const {
    for (const auto &item : fs::directory_iterator(root)) {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      // It also catches a temporary named after the output with something appended.
      if (item.path().filename().string().rfind(name, 0) == 0) return false;
    }
    return true;
  }

  // Expects a refusal: the status, the message and the name it must hold, one line, no output.
  void expectRefused(const RunResult &result, unsigned status, const std::string &message, const std::string &names,
                     const std::string &what) const {
    EXPECT_EQ(result.status, status) << what << ": " << result.err;
    EXPECT_NE(result.err.find(message), std::string::npos) << what << ": " << result.err;
    EXPECT_NE(result.err.find(names), std::string::npos) << what << ": " << result.err;
    // Exactly one line feed: a second message or a usage text after the refusal would fail here.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << what << ": " << result.err;
    // The name is fixed, so a test that uses this check writes to "out" and gives its own inputs
    // in root names that begin otherwise, such as app or bad.ico.
    EXPECT_TRUE(nothingWritten("out")) << what;
  }

  ScratchFolder scratch{"pack-checks-test"};
  std::string root, windowsStub, program;
  // A real program rather than a made-up ELF header, because one test starts the launcher that
  // carries it.
  const std::string elf = readWholeFile(TEST_CHILD_PATH);
};

TEST_F(PackChecks, SpecsAreCheckedForTheStubsSystem) {
  const std::string linuxApp = makeApp("linux-app", {{"prog", elf}});
  const std::string windowsApp = makeApp("windows-app", {{"main.exe", program}});
  // Both systems get matching cases with their own separators. {COMPANY}/x counts as relative
  // because a company's name is no place to start from, while {temp}{PID} shows that placeholders
  // are known in lower case and need no separator between them.
  const struct {
    bool windows;
    std::string spec;
    const char *refusal;  // nullptr: taken as it is
  } cases[] = {
      {false, "", "it is empty"},
      {false, "relative/x", "it is relative"},
      {false, "{CACHE_DIR}\\x", "a Linux launcher's folders are separated by '/'"},
      {false, "{CACHE_DIR}/{NOPE}", "unknown placeholder '{NOPE}'"},
      {false, "{COMPANY}/x", "it is relative"},
      {false, "{CACHE_DIR}/x", nullptr},
      {false, "/opt/x/{VERSION}", nullptr},
      {false, "{temp}{PID}", nullptr},
      {true, "", "it is empty"},
      {true, "relative\\x", "it is relative"},
      {true, "{CACHE_DIR}/x", "a Windows launcher's folders are separated by '\\'"},
      {true, "{NOPE}\\x", "unknown placeholder '{NOPE}'"},
      {true, "\\x", "it is relative"},
      {true, "{CACHE_DIR}\\x", nullptr},
      {true, "C:\\x", nullptr},
      {true, "\\\\server\\share\\x", nullptr},
      {true, "{PROGRAM_BASE}_files", nullptr},
  };
  const std::string out = root + "/out";
  for (const auto &test : cases) {
    const std::string what = (test.windows ? "windows: '" : "linux: '") + test.spec + "'";
    const RunResult result =
        test.windows ? pack({windowsApp, "--main", "main.exe", "--stub", windowsStub, "-o", out, "--target-spec", test.spec})
                     : pack({linuxApp, "--main", "prog", "--stub", STUB_PATH, "-o", out, "--target-spec", test.spec});
    if (test.refusal == nullptr) {
      EXPECT_EQ(result.status, 0u) << what << ": " << result.err;
      // The region holds the spec as it was given, placeholders included; packing does not expand
      // them.
      EXPECT_EQ(textsOf(regionOf(out)).spec, test.spec) << what;
      // Without this the next refusal would find the old output and take it for one that the
      // refused run had written.
      fs::remove(out);
      continue;
    }
    expectRefused(result, 1, test.refusal, "--target-spec '" + test.spec + "'", what);
  }
}

TEST_F(PackChecks, TheMainProgramMustBeOneTheStubsSystemStarts) {
  // One folder serves both systems. It has a single .exe at its top, which is what lets the
  // Windows case without --main find its main program.
  const std::string app = makeApp("app", {{"main.exe", program},
                                          {"prog", elf},
                                          {"run.sh", "#!/bin/sh\nexit 0\n"},
                                          {"run.js", "process.exit(0)\n"}});
  const struct {
    bool windows;
    std::string main;   // empty: no --main
    const char *refusal;  // nullptr: taken
  } cases[] = {
      {true, "main.exe", nullptr},
      {true, "MAIN.EXE", nullptr},  // Windows finds files whatever their case
      {true, "", nullptr},          // the one .exe at the top
      {true, "prog", "the main program 'prog' is not a Windows program"},
      {true, "run.sh", "the main program 'run.sh' is not a Windows program"},
      {false, "prog", nullptr},
      {false, "run.sh", nullptr},
      {false, "run.js", "the main program 'run.js' is neither an ELF program nor a script beginning with '#!'"},
      {false, "main.exe", "the main program 'main.exe' is neither an ELF program"},
      {false, "PROG", "the main program 'PROG' is not a file"},
      {false, "", "a Linux launcher's main program has no telling name; name it with --main"},
  };
  const std::string out = root + "/out";
  for (const auto &test : cases) {
    const std::string what = (test.windows ? "windows: " : "linux: ") + test.main;
    // The separator in the spec follows the stub's system, so the spec itself is not what gets a
    // case refused.
    std::vector<std::string> arguments = {app, "--stub", test.windows ? windowsStub : STUB_PATH, "-o", out,
                                          "--target-spec", test.windows ? "{TEMP}\\x" : "{TEMP}/x"};
    if (!test.main.empty()) arguments.insert(arguments.end(), {"--main", test.main});
    const RunResult result = pack(arguments);
    if (test.refusal == nullptr) {
      EXPECT_EQ(result.status, 0u) << what << ": " << result.err;
      // The record carries the file's own name, which the launcher starts.
      const RunResult listed = pack({"--list", out});
      // Asked for as MAIN.EXE, the program is still recorded as main.exe, the name it has in the
      // folder.
      const std::string expected = test.main.empty() ? "main.exe" : test.main == "MAIN.EXE" ? "main.exe" : test.main;
      // The main program is the first record, so its name opens the listing. The tab is compared
      // too, or a longer name with the same beginning would pass.
      EXPECT_EQ(listed.out.substr(0, expected.size() + 1), expected + "\t") << what << ": " << listed.out;
      fs::remove(out);
      continue;
    }
    // With no --main there is no name to quote, so the message has to name the option instead.
    expectRefused(result, 1, test.refusal, test.main.empty() ? "--main" : "'" + test.main + "'", what);
  }
}

TEST_F(PackChecks, TheOutputMustBeAFileInAFolderThatExists) {
  const std::string app = makeApp("app", {{"prog", elf}});
  // These names begin with "out", so the shared check for refusals would take them for leftovers;
  // this test makes its own checks instead.
  fs::create_directories(root + "/out-folder");
  ASSERT_TRUE(writeWholeFile(root + "/out-file", "x"));
  const struct {
    std::string output, message;
  } cases[] = {
      {root + "/out-folder", "is a folder; name the file to write"},
      {root + "/out-missing/launcher", "the folder '" + root + "/out-missing' does not exist"},
      {root + "/out-file/launcher", "'" + root + "/out-file' is not a folder"},
  };
  for (const auto &test : cases) {
    // The output's path is checked alike whether a bare block or a whole launcher is to be
    // written.
    for (const bool finishing : {false, true}) {
      std::vector<std::string> arguments = {app, "--main", "prog", "-o", test.output};
      if (finishing) arguments.insert(arguments.end(), {"--stub", STUB_PATH});
      const RunResult result = pack(arguments);
      const std::string what = test.output + (finishing ? " (launcher)" : " (block)");
      EXPECT_EQ(result.status, 1u) << what << ": " << result.err;
      EXPECT_NE(result.err.find("-o '" + test.output + "': " + test.message), std::string::npos) << what << ": " << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << what << ": " << result.err;
      // What already stood at or near the path must be untouched: the folder still empty, the file
      // still holding its one byte.
      EXPECT_TRUE(fs::is_empty(root + "/out-folder")) << what;
      EXPECT_EQ(readWholeFile(root + "/out-file"), "x") << what;
    }
  }
}

TEST_F(PackChecks, LauncherSettingsWithoutStubAreRefusedNamingTheOptionGiven) {
  const std::string app = makeApp("app", {{"prog", elf}});
  ASSERT_TRUE(writeWholeFile(root + "/app.ico", asText(makeIcon({bitmapImage(1)}))));
  const std::vector<std::vector<std::string>> cases = {
      {"--product", "P"},          {"--company", "C"},        {"--version", "1.2.3.4"},
      {"--target-spec", "{TEMP}"}, {"--icon", root + "/app.ico"}, {"--tie-child", "on"},
      {"--progress-window", "off"}, {"--exec-child", "on"},    {"--toc", "off"},
      {"--block", root + "/app.ico"},
  };
  for (const auto &settings : cases) {
    // Apart from the added setting this is a complete command for writing a block, so the setting
    // alone causes the refusal.
    std::vector<std::string> arguments = {app, "--main", "prog", "-o", root + "/out"};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    // A ready block takes the place of the application folder, so the folder, which is the first
    // argument, is dropped.
    if (settings[0] == "--block") arguments.erase(arguments.begin());
    const RunResult result = pack(arguments);
    // For --toc the message names the value as well: only "off" is a launcher setting, while --toc
    // with a file is a command of its own.
    const std::string option = settings[0] == "--toc" ? "--toc off" : settings[0];
    // Status 2 marks a wrong combination of options; inputs that fail their checks give 1 in the
    // other tests.
    expectRefused(result, 2, option + " goes with --stub: without --stub the output is a block", option, option);
  }
}

TEST_F(PackChecks, AFinishedLauncherStandsAsItsStubAlikeOnBothSystems) {
  const std::string app = makeApp("app", {{"main.exe", program}, {"prog", elf}});
  for (const bool windows : {false, true}) {
    const std::string what = windows ? "windows" : "linux";
    const std::string first = root + "/first-" + what, second = root + "/second-" + what;
    // No texts or spec are given, so both rounds take the same defaults from the same main
    // program. That leaves the flags as the only thing the second round has to learn from its
    // stub.
    const std::vector<std::string> common = {app, "--main", windows ? "main.exe" : "prog", "--quiet"};
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(), {"--stub", windows ? windowsStub : STUB_PATH, "-o", first, "--tie-child", "off",
                                       "--progress-window", "on", "--exec-child", "on"});
    ASSERT_EQ(pack(arguments).status, 0u) << what;
    // Finished again from the finished launcher, with no settings: its own flags stay.
    arguments = common;
    // The first launcher now serves as the stub, already carrying a region of its own.
    arguments.insert(arguments.end(), {"--stub", first, "-o", second});
    const RunResult again = pack(arguments);
    ASSERT_EQ(again.status, 0u) << what << ": " << again.err;
    // The flags are the 4-byte field at 12 of the region. The three settings of the first round
    // make it 6, and the second round, given none of them, must arrive at the same value.
    EXPECT_EQ(littleEndianAt(regionOf(second), 12, 4), 2u | 4u) << what;
    // Equal bytes show that the old region was replaced and not kept beside the new one. Comparing
    // inside EXPECT_TRUE keeps a failure from printing two whole launchers.
    EXPECT_TRUE(readWholeFile(second) == readWholeFile(first)) << what;
  }
}

TEST_F(PackChecks, TextsMustFitTheLauncherSystemsVersionTexts) {
  const std::string app = makeApp("app", {{"main.exe", program}, {"prog", elf}});
  // An empty product is a value like any other: it is stored empty and not replaced by the
  // default. On Linux the limit is tried on both sides, 32767 and 32768. On Windows 17000 units
  // take 34,000 bytes, and twice that is 68,000, more than the 65,535 that a version resource's
  // 16-bit length can state.
  const struct {
    bool windows;
    size_t units;
    const char *refusal;
  } cases[] = {
      {false, 0, nullptr},
      {false, 1, nullptr},
      {false, 32767, nullptr},  // the region's own limit for a text
      {false, 32768, "--product is longer than 32767 UTF-16 units"},
      {true, 0, nullptr},
      {true, 1, nullptr},
      {true, 17000, "too long for a Windows launcher's version resource"},  // twice in the resource
  };
  for (const auto &test : cases) {
    const std::string what = (test.windows ? "windows: " : "linux: ") + std::to_string(test.units);
    const RunResult result = pack({app, "--main", test.windows ? "main.exe" : "prog", "--stub",
                                   test.windows ? windowsStub : STUB_PATH, "-o", root + "/out", "--quiet",
                                   "--product", std::string(test.units, 'p')});
    if (test.refusal == nullptr) {
      EXPECT_EQ(result.status, 0u) << what << ": " << result.err;
      EXPECT_EQ(textsOf(regionOf(root + "/out")).product, std::string(test.units, 'p')) << what;
      fs::remove(root + "/out");
      continue;
    }
    expectRefused(result, 1, test.refusal, "--product", what);
  }
}

TEST_F(PackChecks, AnIconWhoseDirectoryDisagreesWithItsImageIsRefused) {
  const std::string app = makeApp("app", {{"main.exe", program}, {"prog", elf}});
  Bytes icon = makeIcon({pngImage(64, 64)});
  // An icon file has a 6-byte header, then the first image's entry, which begins with its width
  // and height in one byte each. As 256 does not fit a byte it is written as 0, so the entry now
  // disagrees with the 64x64 PNG.
  icon[6] = icon[7] = 0;  // listed as 256x256
  ASSERT_TRUE(writeWholeFile(root + "/bad.ico", asText(icon)));
  // The Linux launcher refuses the icon with the same message, so a bad file is noticed whatever
  // the stub.
  for (const bool windows : {false, true}) {
    const RunResult result = pack({app, "--main", windows ? "main.exe" : "prog", "--stub", windows ? windowsStub : STUB_PATH,
                                   "-o", root + "/out", "--icon", root + "/bad.ico"});
    expectRefused(result, 1, "image 1 is listed as 256x256 but holds a 64x64 PNG", "--icon " + root + "/bad.ico",
                  windows ? "windows" : "linux");
  }
}

// A version resource whose file and product versions differ gives its file version; one that names
// a product but no company gives the product as the company too.
TEST_F(PackChecks, AVersionResourceGivesItsFileVersionAndItsProductForAMissingCompany) {
  const uint16_t fileVersion[4] = {2, 3, 4, 5};
  Bytes version = buildVersionInfo(fileVersion, u"", u"Rocket", u"ignored, the numbers count");
  // VS_FIXEDFILEINFO follows the header and the padded key: signature, struct version, the file
  // version (MS, LS), then the product version (MS, LS).
  const size_t fixed = 40;
  ASSERT_EQ(readU32(version, fixed), 0xFEEF04BDu);
  storeU32(&version, fixed + 16, 0x00090008u);
  storeU32(&version, fixed + 20, 0x00070006u);
  ResourceTree tree;
  tree.items.push_back(item(numbered(resourceTypeVersion), numbered(1), 0x409, version));
  const Bytes image = makeImage({{".text", code, Bytes(0x300, 0xC3)}, {".rsrc", readOnlyData, {}, true}}, tree);
  const std::string app = makeApp("versioned-app", {{"rocket.exe", asText(image)}});
  const std::string out = root + "/out";
  ASSERT_EQ(pack({app, "--stub", windowsStub, "-o", out, "--quiet"}).status, 0u);
  const Texts texts = textsOf(regionOf(out));
  EXPECT_EQ(texts.version, "2.3.4.5") << "the file version, not the product version (9.8.7.6)";
  EXPECT_EQ(texts.product, "Rocket");
  EXPECT_EQ(texts.company, "Rocket");
  fs::remove(out);
}

TEST_F(PackChecks, TextsSpecAndIconDefaultToTheMainPrograms) {
  const std::string out = root + "/out";
  // A Windows program's own version resource and icon.
  const std::string windowsApp = makeApp("windows-app", {{"rocket.exe", program}, {"data.txt", "d"}});
  ASSERT_EQ(pack({windowsApp, "--stub", windowsStub, "-o", out, "--quiet"}).status, 0u);
  std::string region = regionOf(out);
  Texts texts = textsOf(region);
  EXPECT_EQ(texts.company, "Acme Tools");
  EXPECT_EQ(texts.product, "Rocket");
  EXPECT_EQ(texts.version, "2.3.4.5");
  // Texts read from a program may be its runtime's: the block's ID keeps the application apart.
  EXPECT_EQ(texts.spec, "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}\\" + blockCrcOf(region));
  PeImage image;
  std::string error;
  ASSERT_TRUE(readPeImage(asBytes(readWholeFile(out)), "out", &image, &error)) << error;
  const uint16_t numbers[4] = {2, 3, 4, 5};
  bool versionFound = false, iconFound = false;
  for (const ResourceItem &resource : image.resources.items) {
    if (resource.type.number == resourceTypeVersion) {
      versionFound = resource.data == buildVersionInfo(numbers, u"Acme Tools", u"Rocket", u"2.3.4.5");
    }
    if (resource.type.number == resourceTypeIcon) iconFound = resource.data == bitmapImage(9);
  }
  EXPECT_TRUE(versionFound);
  EXPECT_TRUE(iconFound);
  fs::remove(out);

  // A product that cannot be a folder's name is written into the spec as one.
  const uint16_t version[4] = {1, 0, 0, 0};
  const std::string awkward = makeApp("awkward-app", {{"a.exe", asText(windowsTestProgram(u"A/B", u"Rocket: Go", version, {}))}});
  ASSERT_EQ(pack({awkward, "--stub", windowsStub, "-o", out, "--quiet"}).status, 0u);
  region = regionOf(out);
  EXPECT_EQ(textsOf(region).spec, "{CACHE_DIR}\\A_B\\Rocket_ Go\\{VERSION}\\" + blockCrcOf(region));
  fs::remove(out);

  // A Linux program: its file name; two applications whose main programs share a name unpack
  // into folders of their own.
  const std::string one = makeApp("one", {{"run.sh", "#!/bin/sh\necho one\n"}});
  const std::string two = makeApp("two", {{"run.sh", "#!/bin/sh\necho two\n"}});
  ASSERT_EQ(pack({one, "--main", "run.sh", "--stub", STUB_PATH, "-o", out, "--quiet"}).status, 0u);
  const std::string oneRegion = regionOf(out);
  texts = textsOf(oneRegion);
  EXPECT_EQ(texts.company, "run");
  EXPECT_EQ(texts.product, "run");
  EXPECT_EQ(texts.version, "1.0.0.0");
  EXPECT_EQ(texts.spec, "{CACHE_DIR}/{COMPANY}/{PRODUCT}/{VERSION}/" + blockCrcOf(oneRegion));
  // Finished from the same block ready in a file, whose CRC-32 is then read from that file, the
  // launcher carries the same region.
  const std::string ready = root + "/one.block";
  ASSERT_EQ(pack({one, "--main", "run.sh", "-o", ready, "--quiet"}).status, 0u);
  const RunResult fromBlock = pack({"--block", ready, "--stub", STUB_PATH, "-o", out, "--quiet"});
  ASSERT_EQ(fromBlock.status, 0u) << fromBlock.err;
  EXPECT_EQ(regionOf(out), oneRegion);
  ASSERT_EQ(pack({two, "--main", "run.sh", "--stub", STUB_PATH, "-o", out, "--quiet"}).status, 0u);
  EXPECT_NE(textsOf(regionOf(out)).spec, texts.spec);
  // Named by their user, company and product both, they share a home for their versions again;
  // a product alone is the company too, and still gets a folder of its own.
  ASSERT_EQ(pack({two, "--main", "run.sh", "--stub", STUB_PATH, "-o", out, "--quiet", "--product", "Two"}).status, 0u);
  texts = textsOf(regionOf(out));
  EXPECT_EQ(texts.company, "Two");
  EXPECT_EQ(texts.spec, "{CACHE_DIR}/{COMPANY}/{PRODUCT}/{VERSION}/" + blockCrcOf(regionOf(out)));
  ASSERT_EQ(pack({two, "--main", "run.sh", "--stub", STUB_PATH, "-o", out, "--quiet", "--product", "Two", "--company",
                  "Co"}).status, 0u);
  EXPECT_EQ(textsOf(regionOf(out)).spec, "{CACHE_DIR}/{COMPANY}/{PRODUCT}/{VERSION}");
}

TEST_F(PackChecks, ApplicationsOnOneRuntimeGetAFolderEachByDefault) {
  // Two applications of one runtime: the same main program, byte for byte, and other files.
  const std::string out = root + "/out";
  const struct {
    bool windows;
    std::string main, program;
  } systems[] = {{true, "python.exe", program}, {false, "test_child", elf}};
  for (const auto &system : systems) {
    SCOPED_TRACE(system.windows ? "windows" : "linux");
    const std::string stub = system.windows ? windowsStub : STUB_PATH;
    std::vector<std::string> specs;
    for (const std::string name : {"one", "two"}) {
      const std::string app = makeApp(name + (system.windows ? "-windows" : "-linux"),
                                      {{system.main, system.program}, {"app.py", "print('" + name + "')\n"}});
      fs::permissions(app + "/" + system.main, fs::perms::owner_all);
      const std::string launcher = out + "-" + name;
      const RunResult result = pack({app, "--main", system.main, "--stub", stub, "-o", launcher});
      ASSERT_EQ(result.status, 0u) << result.err;
      EXPECT_NE(result.err.find(" frames, unpacking into a folder of this block's own (--company and --product give "
                                "the application's versions one home"), std::string::npos) << result.err;
      const std::string region = regionOf(launcher);
      const std::string separator = system.windows ? "\\" : "/";
      specs.push_back(textsOf(region).spec);
      EXPECT_EQ(specs.back(), "{CACHE_DIR}" + separator + "{COMPANY}" + separator + "{PRODUCT}" + separator +
                                  "{VERSION}" + separator + blockCrcOf(region));
      // Both given, they name the application: one home for its versions, and nothing to tell.
      const RunResult named = pack({app, "--main", system.main, "--stub", stub, "-o", out, "--company", "Acme",
                                    "--product", "One"});
      ASSERT_EQ(named.status, 0u) << named.err;
      EXPECT_EQ(named.err.find("folder of this block's own"), std::string::npos) << named.err;
      EXPECT_EQ(textsOf(regionOf(out)).spec, "{CACHE_DIR}" + separator + "{COMPANY}" + separator + "{PRODUCT}" +
                                                 separator + "{VERSION}");
    }
    EXPECT_NE(specs[0], specs[1]);
    if (system.windows) continue;
    // Started one after the other, each finds its own files: neither removes nor overwrites the other's.
    RunOptions options;
    options.environment["XDG_CACHE_HOME"] = root + "/cache";
    for (const std::string name : {"one", "two", "one"}) {
      const RunResult started = runProgram(out + "-" + name, options);
      EXPECT_EQ(started.status, 0u) << started.err;
    }
    for (const std::string name : {"one", "two"}) {
      const std::string folder = root + "/cache/test_child/test_child/1.0.0.0/" + blockCrcOf(regionOf(out + "-" + name));
      EXPECT_EQ(readWholeFile(folder + "/app.py"), "print('" + name + "')\n") << folder;
    }
  }
}

TEST_F(PackChecks, TheLinuxLauncherUnpacksIntoItsDefaultFolder) {
  const std::string app = makeApp("app", {{"test_child", elf}});
  // The launcher will start this file, so it is given its owner's execute permission; the programs
  // in the other tests are packed but not run.
  fs::permissions(app + "/test_child", fs::perms::owner_all);
  const std::string launcher = root + "/launcher";
  ASSERT_EQ(pack({app, "--main", "test_child", "--stub", STUB_PATH, "-o", launcher, "--quiet"}).status, 0u);
  RunOptions options;
  // On Linux {CACHE_DIR} follows this variable, which keeps the unpacked files in the scratch
  // folder and out of the user's own cache.
  options.environment["XDG_CACHE_HOME"] = root + "/cache";
  const RunResult result = runProgram(launcher, options);
  EXPECT_EQ(result.status, 0u) << result.err;
  // test_child appears twice because company and product both default to the program's name; the
  // version and the block's CRC follow. The file is looked for after the launcher has ended, so it
  // must outlast the run.
  const std::string folder = root + "/cache/test_child/test_child/1.0.0.0/" + blockCrcOf(regionOf(launcher));
  EXPECT_TRUE(fs::is_regular_file(folder + "/test_child")) << folder;
}

TEST_F(PackChecks, VersionAloneAndTheLineOnSuccess) {
  // Without a value the option prints the packer's own version on standard output; with one it is
  // the launcher setting used in other tests.
  const RunResult version = pack({"--version"});
  EXPECT_EQ(version.status, 0u);
  EXPECT_EQ(version.out, std::string("launcher-pack ") + PACK_EXPECTED_VERSION + "\n");
  EXPECT_EQ(version.err, "");

  const std::string app = makeApp("app", {{"prog", elf}, {"lib/a.txt", "a"}});
  const struct {
    std::vector<std::string> arguments;
    std::string what;
  } cases[] = {
      {{app, "--main", "prog", "-o", root + "/out.block"}, "the block"},
      {{app, "--main", "prog", "--frame-size", "4K", "-o", root + "/out.block"}, "the block"},
      {{app, "--main", "prog", "--stub", STUB_PATH, "-o", root + "/out.launcher"}, "the launcher"},
  };
  for (const auto &test : cases) {
    // Each case must keep the output's path as its last argument.
    const std::string output = test.arguments.back();
    const RunResult result = pack(test.arguments);
    ASSERT_EQ(result.status, 0u) << result.err;
    // Standard error is no terminal here, and still gets the line.
    const std::string head = "launcher-pack: wrote " + test.what + " '" + output + "': " +
                             std::to_string(fs::file_size(output)) + " bytes, 2 files, ";
    EXPECT_EQ(result.err.rfind(head, 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(" frames, "), std::string::npos) << result.err;
    // The line ends with the time taken, which differs from run to run, so only its unit is
    // checked.
    EXPECT_EQ(result.err.substr(result.err.size() - 3), " s\n") << result.err;
    std::vector<std::string> quiet = test.arguments;
    quiet.push_back("--quiet");
    // This run writes over the output of the one before, and with --quiet its success leaves
    // standard error empty.
    const RunResult silent = pack(quiet);
    EXPECT_EQ(silent.status, 0u);
    EXPECT_EQ(silent.err, "");
  }
  // The frames counted are the block's own, as its table of contents lists them.
  const RunResult framed = pack({app, "--main", "prog", "--frame-size", "4K", "-o", root + "/out.block"});
  ASSERT_EQ(pack({"--toc", root + "/out.block", "-o", root + "/out.toc"}).status, 0u);
  const RunResult table = pack({"--list-toc", root + "/out.toc"});
  // The listing has two parts with an empty line between them; the frames are in the second, under
  // a heading.
  const std::string frameLines = table.out.substr(table.out.find("\n\n") + 2);
  // Each frame has one line: a heading and three frames make 4 line feeds, so 3 frames.
  const size_t frames = static_cast<size_t>(std::count(frameLines.begin(), frameLines.end(), '\n')) - 1;  // less the heading
  // If the small frame size had no effect, a fixed count of 1 in the message could pass the next
  // check.
  EXPECT_GT(frames, 1u) << table.out;
  EXPECT_NE(framed.err.find(", " + std::to_string(frames) + " frames, "), std::string::npos) << framed.err;
}

TEST_F(PackChecks, NamesDifferingOnlyInCaseAreOneFileOnlyForAWindowsStub) {
  // The last two names differ only in the case of one letter, so the scratch folder has to be on a
  // file system that tells them apart. Their contents are both 5 bytes long, the size that the
  // listing shows.
  const std::string app = makeApp("app", {{"main.exe", program},
                                          {"prog", elf},
                                          {"share/terminfo/2/2621A", "upper"},
                                          {"share/terminfo/2/2621a", "lower"}});
  const std::string out = root + "/out";
  // A Linux launcher and a block keep both.
  const RunResult linuxLauncher = pack({app, "--main", "prog", "--stub", STUB_PATH, "-o", out, "--quiet"});
  EXPECT_EQ(linuxLauncher.status, 0u) << linuxLauncher.err;
  const RunResult listed = pack({"--list", out});
  EXPECT_NE(listed.out.find("share\\terminfo\\2\\2621A\t5\t"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("share\\terminfo\\2\\2621a\t5\t"), std::string::npos) << listed.out;
  // The refusal further down expects nothing named "out"; the block is called app.block and does
  // not disturb that check.
  fs::remove(out);
  const std::string block = root + "/app.block";
  // The main program is the Windows one, so the same block can go with the Windows stub below.
  const RunResult blockResult = pack({app, "--main", "main.exe", "-o", block, "--quiet"});
  EXPECT_EQ(blockResult.status, 0u) << blockResult.err;
  // A Windows launcher would make them one file: refused from a folder, noted from a ready block.
  const RunResult windowsLauncher = pack({app, "--main", "main.exe", "--stub", windowsStub, "-o", out});
  expectRefused(windowsLauncher, 1, "would be one file on Windows (their names differ only in case)",
                "'share/terminfo/2/2621A' and 'share/terminfo/2/2621a'", "windows");
  // The same pair of names in a ready block is only noted and the launcher is still written. The
  // note appears in spite of --quiet, which silences the line on success but not this.
  const RunResult fromBlock = pack({"--block", block, "--stub", windowsStub, "-o", out, "--quiet"});
  EXPECT_EQ(fromBlock.status, 0u) << fromBlock.err;
  EXPECT_NE(fromBlock.err.find("launcher-pack: note: --block '" + block + "': 'share/terminfo/2/2621A' and "
                               "'share/terminfo/2/2621a' would be one file on Windows"),
            std::string::npos)
      << fromBlock.err;
}

}  // namespace
