// Launchers whose target spec cannot be expanded on this machine. Under Windows the cache
// folder is blocked for every program at once, so these tests run alone (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "folder_blocker.h"
#include "platform/platform.h"
#include "process_runner.h"
#include "test_files.h"

namespace {

const std::string sep(1, static_cast<char>(pathSeparator));

class LauncherBlockedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = scratchFolder.path;
    temp = scratch + sep + "temp";
    blocker = scratch + sep + "blocker";
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(blocker);
    report = scratch + sep + "report.txt";
    options.environment["TMP"] = nativePath(temp);
    options.environment["TEMP"] = nativePath(temp);
    options.environment["TMPDIR"] = nativePath(temp);
    options.environment["TEST_CHILD_REPORT"] = nativePath(report);
  }

  void TearDown() override { unblockFolders(); }

  // Expects the run to have ended at once with status 3, without a child and without unpacking.
  void expectStoppedBeforeUnpacking(const RunResult &result) {
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.status, 3u);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(report)) << "the child ran";
    EXPECT_TRUE(std::filesystem::is_empty(temp)) << "something was unpacked below the temp folder";
  }

  ScratchFolder scratchFolder{"pathspec-blocked"};
  std::string scratch;
  std::string temp;
  std::string blocker;
  std::string report;
  RunOptions options;
};

// With an empty target directory there is no full path to form: the run ends before the
// expansion's message could be written.
TEST_F(LauncherBlockedFolder, CacheFolderUnavailableEndsWithoutAMessage) {
  ASSERT_TRUE(blockCacheFolder(options, blocker));
  const RunResult result = runProgram(nativePath(CACHE_LAUNCHER_PATH), options);
  unblockFolders();
  expectStoppedBeforeUnpacking(result);
  EXPECT_EQ(result.err, "");
}

// Text already written by {TEMP} gives a full path, so the failure is reported with the whole spec.
TEST_F(LauncherBlockedFolder, FailureAfterWrittenTextNamesTheWholeSpec) {
  ASSERT_TRUE(blockCacheFolder(options, blocker));
  const RunResult result = runProgram(nativePath(LATE_CACHE_LAUNCHER_PATH), options);
  unblockFolders();
  expectStoppedBeforeUnpacking(result);
  EXPECT_EQ(result.err, "Error, couldn't runtime expand spec '{TEMP}{CACHE_DIR}'." + lineEnd);
}

TEST_F(LauncherBlockedFolder, ProfileFolderUnavailableAfterTempNamesTheWholeSpec) {
  if (!blockProfileFolder(options)) GTEST_SKIP() << "the profile folder cannot be blocked for one program here";
  const RunResult result = runProgram(nativePath(HOME_LAUNCHER_PATH), options);
  expectStoppedBeforeUnpacking(result);
  EXPECT_EQ(result.err, "Error, couldn't runtime expand spec '{TEMP}{HOME}'." + lineEnd);
}

}  // namespace
