// A Windows launcher asks for the execution level its main program asks for (a launcher that
// asks for less cannot start a program that needs elevation), or the one --execution-level
// gives; read back from the finished image's manifest.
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

// A manifest as a resource compiler carries it, the element as given; a comment that names the
// element comes first, as in the launcher's own manifest.
std::string manifestWith(const std::string &element) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
         "  <!-- not this one: <requestedExecutionLevel level=\"highestAvailable\"/> -->\n"
         "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
         "    " + element + "\n"
         "  </requestedPrivileges></security></trustInfo>\n</assembly>\n";
}

// A Windows image with a version resource and, unless empty, the manifest; a stub when region
// is set.
Bytes imageWith(const std::string &manifest, bool stub) {
  ResourceTree tree = stub ? stubResources() : ResourceTree();
  tree.items.erase(std::remove_if(tree.items.begin(), tree.items.end(),
                                  [](const ResourceItem &i) { return i.type.number == resourceTypeManifest; }),
                   tree.items.end());
  const uint16_t version[4] = {1, 0, 0, 0};
  if (!stub) tree.items.push_back(item(numbered(resourceTypeVersion), numbered(1), 0x409,
                                       buildVersionInfo(version, u"Co", u"App", u"1.0.0.0")));
  if (!manifest.empty()) tree.items.push_back(item(numbered(resourceTypeManifest), numbered(1), 0x409, asBytes(manifest)));
  if (!stub) return makeImage({{".text", code, Bytes(0x300, 0xC3)}, {".rsrc", readOnlyData, {}, true}}, tree);
  std::vector<TestSection> sections = stubSections();
  sections[2].data = placeholderRegion(3);
  return makeImage(sections, tree);
}

const std::string stubElement = "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>";

class PackManifest : public testing::Test {
 protected:
  void SetUp() override {
    root = scratch.path;
    stub = root + "/stub.exe";
    ASSERT_TRUE(writeWholeFile(stub, asText(imageWith(manifestWith(stubElement), true))));
  }

  // The manifest of the finished launcher at path.
  std::string manifestOf(const std::string &path) const {
    PeImage image;
    std::string error;
    EXPECT_TRUE(readPeImage(asBytes(readWholeFile(path)), path, &image, &error)) << error;
    for (const ResourceItem &resource : image.resources.items) {
      if (resource.type.number == resourceTypeManifest) return asText(resource.data);
    }
    return "";
  }

  ScratchFolder scratch{"pack-manifest-test"};
  std::string root, stub;
};

TEST_F(PackManifest, TheLauncherAsksForTheLevelItsProgramOrTheOptionAsksFor) {
  const struct {
    std::string programManifest;  // empty: the program has none
    std::string option;           // --execution-level; empty: not given
    std::string element;          // the launcher's element, its manifest otherwise the stub's
  } cases[] = {
      {"", "", stubElement},
      {manifestWith("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), "", stubElement},
      {manifestWith("<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"), "",
       "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"},
      {manifestWith("<requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"true\" />"), "",
       "<requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"true\"/>"},
      // Another quote, a namespace prefix, the attributes the other way round.
      {manifestWith("<v3:requestedExecutionLevel uiAccess='true' level='requireAdministrator'></v3:requestedExecutionLevel>"),
       "", "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"true\"/>"},
      {manifestWith("<requestedExecutionLevel level=\"requireAdministrator\"/>"), "",
       "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"},
      // No level a launcher may ask for: the stub's.
      {manifestWith("<requestedExecutionLevel level=\"bogus\" uiAccess=\"maybe\"/>"), "", stubElement},
      {"<assembly/>", "", stubElement},
      // The option wins over the program's level, and keeps its uiAccess.
      {manifestWith("<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"true\"/>"), "asInvoker",
       "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"true\"/>"},
      {"", "highestAvailable", "<requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"false\"/>"},
      {"", "requireAdministrator", "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.programManifest + " / " + test.option);
    const std::string app = root + "/app";
    fs::create_directories(app);
    ASSERT_TRUE(writeWholeFile(app + "/main.exe", asText(imageWith(test.programManifest, false))));
    std::vector<std::string> arguments = {app, "--stub", stub, "-o", root + "/out.exe", "--quiet"};
    if (!test.option.empty()) arguments.insert(arguments.end(), {"--execution-level", test.option});
    const RunResult result = pack(arguments);
    ASSERT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(manifestOf(root + "/out.exe"), manifestWith(test.element));
    fs::remove_all(app);
    fs::remove(root + "/out.exe");
  }
}

TEST_F(PackManifest, ALevelTheStubCannotAskForOrNoLevelIsRefused) {
  const std::string app = root + "/app";
  fs::create_directories(app);
  ASSERT_TRUE(writeWholeFile(app + "/main.exe", asText(imageWith(
                                 manifestWith("<requestedExecutionLevel level=\"requireAdministrator\"/>"), false))));
  const std::string bare = root + "/bare-stub.exe";
  ASSERT_TRUE(writeWholeFile(bare, asText(imageWith("<assembly/>", true))));
  const struct {
    std::vector<std::string> arguments;
    unsigned status;
    std::string message;
  } cases[] = {
      {{app, "--stub", bare, "-o", root + "/out.exe"}, 1u,
       bare + ": its manifest has no requestedExecutionLevel element to set"},
      {{app, "--stub", stub, "-o", root + "/out.exe", "--execution-level", "bogus"}, 2u,
       "--execution-level needs asInvoker, highestAvailable or requireAdministrator"},
      {{app, "--stub", stub, "-o", root + "/out.exe", "--execution-level"}, 2u, "--execution-level needs"},
      {{app, "-o", root + "/out.exe", "--execution-level", "asInvoker"}, 2u, "--execution-level goes with --stub"},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.message);
    const RunResult result = pack(test.arguments);
    EXPECT_EQ(result.status, test.status) << result.err;
    EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(fs::exists(root + "/out.exe"));
  }
  // The bare stub is fine for a program that asks for nothing more than its invoker's rights.
  ASSERT_TRUE(writeWholeFile(app + "/main.exe", asText(imageWith(manifestWith(stubElement), false))));
  EXPECT_EQ(pack({app, "--stub", bare, "-o", root + "/out.exe", "--quiet"}).status, 0u);
}

}  // namespace
