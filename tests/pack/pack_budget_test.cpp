// launcher-pack reads outside input (a main program's resources, a stub, an icon file, a file to
// list) within a budget: crafted files whose references would make gigabytes of copies (one icon
// named 65535 times, one long name shared by thousands of entries, a section claiming 3.5 GiB)
// are refused, or for a main program give no defaults, with a note, under a memory limit that
// the copies would pass.
#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>

#include "pack_run.h"
#include "pe_image.h"
#include "pe_test_image.h"
#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

std::string asText(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes asBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

// The address space the packer gets: far below what the copies would take (2 GiB and more), far
// above what the packer needs. AddressSanitizer reserves terabytes, so there only the results
// are checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memoryLimited = false;
#else
constexpr bool memoryLimited = true;
#endif
constexpr const char *addressSpaceLimit = "--as=1073741824";

RunResult packWithinLimit(const std::vector<std::string> &arguments) {
  if (!memoryLimited) return pack(arguments);
  RunOptions options;
  options.arguments = {addressSpaceLimit, PACKER_PATH};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  return runProgram("/usr/bin/prlimit", options);
}

// A resource section loaded at rva whose root directory has entries types, each named by the one
// name of nameUnits units, each with one item of four bytes (all sharing one data entry).
Bytes sharedNameResources(uint32_t rva, uint32_t types, uint32_t nameUnits) {
  const uint32_t rootSize = 16 + 8 * types;
  const uint32_t pairSize = 2 * (16 + 8);  // a name directory and a language directory per type
  const uint32_t dataEntry = rootSize + pairSize * types;
  const uint32_t name = dataEntry + 16;
  const uint32_t data = name + 2 + 2 * nameUnits + 2;
  Bytes section(data + 4, 0);
  storeU16(&section, 12, static_cast<uint16_t>(types));
  for (uint32_t i = 0; i < types; ++i) {
    const uint32_t names = rootSize + pairSize * i, languages = names + 24;
    storeU32(&section, 16 + 8 * i, 0x80000000u | name);
    storeU32(&section, 16 + 8 * i + 4, 0x80000000u | names);
    storeU16(&section, names + 14, 1);
    storeU32(&section, names + 16, 1);
    storeU32(&section, names + 20, 0x80000000u | languages);
    storeU16(&section, languages + 14, 1);
    storeU32(&section, languages + 16, 0x409);
    storeU32(&section, languages + 20, dataEntry);
  }
  storeU32(&section, dataEntry, rva + data);
  storeU32(&section, dataEntry + 4, 4);
  storeU16(&section, name, static_cast<uint16_t>(nameUnits));
  for (uint32_t i = 0; i < nameUnits; ++i) storeU16(&section, name + 2 + 2 * i, u'n');
  return section;
}

// An icon group naming the icons ids, in order, each a 16x16 image.
Bytes groupOf(const std::vector<uint16_t> &ids, const std::vector<Bytes> &icons) {
  Bytes group;
  appendU16(&group, 0);
  appendU16(&group, 1);
  appendU16(&group, static_cast<uint16_t>(ids.size()));
  for (const uint16_t id : ids) {
    for (unsigned char field : {16, 16, 0, 0}) group.push_back(field);
    appendU16(&group, 1);
    appendU16(&group, 32);
    appendU32(&group, static_cast<uint32_t>(icons[id - 1].size()));
    appendU16(&group, id);
  }
  return group;
}

// A program with a version resource and the icons (numbered from 1) that group names.
Bytes programWithIcons(const std::vector<Bytes> &icons, const std::vector<uint16_t> &group) {
  const uint16_t version[4] = {4, 3, 2, 1};
  ResourceTree tree;
  tree.items.push_back(item(numbered(resourceTypeVersion), numbered(1), 0x409,
                            buildVersionInfo(version, u"Crafted Co", u"Crafted", u"4.3.2.1")));
  for (size_t i = 0; i < icons.size(); ++i) {
    tree.items.push_back(item(numbered(resourceTypeIcon), numbered(static_cast<uint32_t>(i + 1)), 0x409, icons[i]));
  }
  tree.items.push_back(item(numbered(resourceTypeGroupIcon), numbered(1), 0x409, groupOf(group, icons)));
  return makeImage({{".text", code, Bytes(0x300, 0xC3)}, {".rsrc", readOnlyData, {}, true}}, tree);
}

// A 16x16 bitmap icon image of size bytes.
Bytes largeIcon(unsigned char fill, size_t size) {
  Bytes image = bitmapImage(fill);
  image.resize(size, fill);
  return image;
}

class PackBudget : public testing::Test {
 protected:
  void SetUp() override {
    root = scratch.path;
    stub = root + "/stub.exe";
    ASSERT_TRUE(writeWholeFile(stub, asText(windowsTestStub())));
  }

  // The launcher's version texts and icon images, read back from its resources.
  void readBack(const std::string &launcher, Bytes *version, std::vector<Bytes> *icons) const {
    PeImage image;
    std::string error;
    ASSERT_TRUE(readPeImage(asBytes(readWholeFile(launcher)), launcher, &image, &error)) << error;
    for (const ResourceItem &resource : image.resources.items) {
      if (resource.type.number == resourceTypeVersion) *version = resource.data;
      if (resource.type.number == resourceTypeIcon) icons->push_back(resource.data);
    }
  }

  ScratchFolder scratch{"pack-budget-test"};
  std::string root, stub;
};

TEST_F(PackBudget, AMainProgramPastTheBudgetKeepsTheStubsIconAndTexts) {
  // The stub's own, as windowsTestStub carries them.
  const uint16_t stubNumbers[4] = {9, 9, 9, 9};
  const Bytes stubVersion = buildVersionInfo(stubNumbers, u"Stub Company", u"Stub Product", u"9.9.9.9");
  std::vector<Bytes> stubIcons;
  for (const ResourceItem &resource : stubResources().items) {
    if (resource.type.number == resourceTypeIcon) stubIcons.push_back(resource.data);
  }
  const struct {
    const char *what;
    Bytes program;
    const char *note;
  } cases[] = {
      // 65535 x 32 KiB: a 2 GiB icon file from a 1 MB program.
      {"one icon named 65535 times", programWithIcons({largeIcon(3, 32768)}, std::vector<uint16_t>(65535, 1)),
       "its icon group would make an icon file of "},
      // 4000 x 128 KiB of names, one name in the file.
      {"one long name shared by 4000 entries",
       makeImage({{".text", code, Bytes(0x300, 0xC3)},
                  {".rsrc", readOnlyData, sharedNameResources(0x2000, 4000, 65535), false, false, true}}),
       "its resources pass the packer's budget of 67108864 bytes"},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.what);
    const std::string app = root + "/app";
    fs::create_directories(app);
    ASSERT_TRUE(writeWholeFile(app + "/crafted.exe", asText(test.program)));
    const std::string block = root + "/app.block";
    ASSERT_EQ(pack({app, "-o", block, "--quiet"}).status, 0u);
    const std::string out = root + "/out.exe";
    for (const std::vector<std::string> &route :
         {std::vector<std::string>{app, "--stub", stub, "-o", out, "--threads", "2", "--level", "1", "--window-log", "20"},
          std::vector<std::string>{"--block", block, "--stub", stub, "-o", out}}) {
      const RunResult result = packWithinLimit(route);
      ASSERT_EQ(result.status, 0u) << result.err;
      EXPECT_NE(result.err.find("launcher-pack: note: the main program 'crafted.exe': " + std::string(test.note)),
                std::string::npos) << result.err;
      EXPECT_NE(result.err.find("; the launcher keeps the stub's icon and texts\n"), std::string::npos) << result.err;
      Bytes version;
      std::vector<Bytes> icons;
      readBack(out, &version, &icons);
      EXPECT_TRUE(version == stubVersion);
      EXPECT_TRUE(icons == stubIcons);
      EXPECT_LT(fs::file_size(out), fs::file_size(app + "/crafted.exe") + 65536);
      fs::remove(out);
    }
    fs::remove_all(app);
  }
}

TEST_F(PackBudget, AGroupTakesTheIconsItNamesInItsOrder) {
  std::vector<Bytes> icons;
  for (unsigned char i = 1; i <= 10; ++i) icons.push_back(largeIcon(i, 100 + i));
  const std::string app = root + "/app";
  fs::create_directories(app);
  ASSERT_TRUE(writeWholeFile(app + "/main.exe", asText(programWithIcons(icons, {9, 5, 9, 10}))));
  const RunResult result = pack({app, "--stub", stub, "-o", root + "/out.exe", "--quiet"});
  ASSERT_EQ(result.status, 0u) << result.err;
  Bytes version;
  std::vector<Bytes> taken;
  readBack(root + "/out.exe", &version, &taken);
  EXPECT_TRUE(taken == (std::vector<Bytes>{icons[8], icons[4], icons[8], icons[9]}));
}

TEST_F(PackBudget, AStubAnIconOrAListedFilePastTheBudgetIsRefused) {
  const std::string app = root + "/app";
  fs::create_directories(app);
  const uint16_t version[4] = {1, 0, 0, 0};
  ASSERT_TRUE(writeWholeFile(app + "/main.exe", asText(windowsTestProgram(u"Co", u"App", version, {}))));
  // An icon file whose 65535 directory entries all name its one 32 KiB image.
  Bytes icon = makeIcon({largeIcon(7, 32768)});
  const Bytes entry(icon.begin() + 6, icon.begin() + 22);
  const Bytes image(icon.begin() + 22, icon.end());
  icon.resize(6);
  storeU16(&icon, 4, 65535);
  for (int i = 0; i < 65535; ++i) icon.insert(icon.end(), entry.begin(), entry.end());
  for (int i = 0; i < 65535; ++i) storeU32(&icon, 6 + 16 * i + 12, static_cast<uint32_t>(6 + 16 * 65535));
  icon.insert(icon.end(), image.begin(), image.end());
  ASSERT_TRUE(writeWholeFile(root + "/crafted.ico", asText(icon)));
  // A stub whose resources share one long name among 4000 entries.
  std::vector<TestSection> sections = stubSections();
  sections[2].data = placeholderRegion(3);
  sections[3] = {".rsrc", readWriteData, sharedNameResources(0x4000, 4000, 65535), false, false, true};
  ASSERT_TRUE(writeWholeFile(root + "/crafted-stub.exe", asText(makeImage(sections))));
  // A 1.5 KB image whose last section, the payload section, claims 3.5 GiB in memory.
  Bytes claiming = makeImage({{".text", code, Bytes(0x300, 0xC3)}, {".zqvpay", readOnlyData, Bytes(64, 0x5A)}});
  storeU32(&claiming, optionalOffset + 240 + 40 + 8, 0xE0000000u);
  ASSERT_TRUE(writeWholeFile(root + "/claiming.exe", asText(claiming)));

  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{app, "--stub", stub, "--icon", root + "/crafted.ico", "-o", root + "/out.exe"},
       "--icon " + root + "/crafted.ico: not a usable icon file: its images together pass the packer's budget"},
      {{app, "--stub", root + "/crafted-stub.exe", "-o", root + "/out.exe"},
       root + "/crafted-stub.exe: its resources pass the packer's budget of 67108864 bytes"},
      {{"--list", root + "/claiming.exe"}, "the payload region of '" + root + "/claiming.exe' does not read"},
      {{app, "--stub", root + "/claiming.exe", "-o", root + "/out.exe"}, "its payload region does not read"},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.message);
    const RunResult result = packWithinLimit(test.arguments);
    EXPECT_EQ(result.status, 1u) << result.err;
    EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(fs::exists(root + "/out.exe"));
  }
}

}  // namespace
