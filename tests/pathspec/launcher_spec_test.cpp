// Launchers built with other target specs, run as a user would: the child (the test child
// program) reports the run-shared variables, and the files show where it was unpacked.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/platform.h"
#include "process_runner.h"
#include "test_files.h"

namespace {

const std::string sep(1, static_cast<char>(pathSeparator));
const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const std::string childName = std::string("test_child") + TEST_EXECUTABLE_SUFFIX;

std::string reported(const std::map<std::string, std::string> &report, const std::string &key) {
  const auto found = report.find(key);
  return found == report.end() ? "<missing " + key + ">" : found->second;
}

bool allDecimalDigits(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

class LauncherTargetSpec : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = scratchFolder.path;
    // The temporary-files folder of the launcher is this test's scratch directory.
    options.environment["TMP"] = nativePath(scratch);
    options.environment["TEMP"] = nativePath(scratch);
    options.environment["TMPDIR"] = nativePath(scratch);
    options.environment["TEST_CHILD_VARS"] = std::string(
        "ORVIKA_ONEFILE_DIRECTORY,ORVIKA_ONEFILE_PARENT,ORVIKA_ONEFILE_START,ORVIKA_ONEFILE_TIME_US,"
        "ORVIKA_ONEFILE_RANDOM");
    // Left over from some parent: a launcher must compute its own values, never take these.
    options.environment["ORVIKA_ONEFILE_RANDOM"] = std::string("stale");
    options.environment["ORVIKA_ONEFILE_START"] = std::string("stale");
    options.environment["ORVIKA_ONEFILE_TIME_US"] = std::string("stale");
  }

  // Runs the launcher, expects the child to have run, and returns its report.
  std::map<std::string, std::string> runLauncher(const std::string &launcher) {
    const RunResult result = runProgram(nativePath(launcher), options);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.status, 0u) << result.err;
    EXPECT_EQ(result.err, "");
    return parseChildReport(result.out);
  }

  // Checks that the launcher unpacked its files into directory (a path of the test's own system).
  static void expectUnpackedInto(const std::string &directory) {
    EXPECT_TRUE(std::filesystem::is_regular_file(directory + sep + childName)) << directory;
    EXPECT_TRUE(std::filesystem::is_regular_file(directory + sep + "data" + sep + "readme.txt")) << directory;
  }

  ScratchFolder scratchFolder{"pathspec-e2e"};
  std::string scratch;
  RunOptions options;
};

TEST_F(LauncherTargetSpec, RandomDirectoryBelowTempIsTheNameTheChildFinds) {
  std::string names[2];
  for (std::string &name : names) {
    const auto report = runLauncher(RANDOM_LAUNCHER_PATH);
    name = reported(report, "env.ORVIKA_ONEFILE_RANDOM");
    ASSERT_EQ(name.size(), 11u) << name;
    for (char c : name) EXPECT_NE(alphabet.find(c), std::string::npos) << name;
    // The spec uses neither TIME nor TIME_US: their variables were removed and never set.
    EXPECT_EQ(reported(report, "unset.ORVIKA_ONEFILE_START"), "1");
    EXPECT_EQ(reported(report, "unset.ORVIKA_ONEFILE_TIME_US"), "1");
    expectUnpackedInto(scratch + sep + "x" + sep + name);
  }
  // Every run computes a name of its own, and nothing else was made below {TEMP}.
  EXPECT_NE(names[0], names[1]);
  std::set<std::string> made;
  for (const auto &entry : std::filesystem::directory_iterator(scratch + sep + "x")) {
    made.insert(entry.path().filename().string());
  }
  EXPECT_EQ(made, (std::set<std::string>{names[0], names[1]}));
}

TEST_F(LauncherTargetSpec, BuildTimeTextsAndRunSharedValuesFormTheDirectory) {
  const auto report = runLauncher(SHARED_LAUNCHER_PATH);
  const std::string parent = reported(report, "env.ORVIKA_ONEFILE_PARENT");
  const std::string start = reported(report, "env.ORVIKA_ONEFILE_START");
  const std::string micro = reported(report, "env.ORVIKA_ONEFILE_TIME_US");
  EXPECT_TRUE(allDecimalDigits(parent)) << parent;
  EXPECT_TRUE(allDecimalDigits(start)) << start;
  EXPECT_TRUE(allDecimalDigits(micro) && micro.size() == 6) << micro;
  EXPECT_EQ(reported(report, "unset.ORVIKA_ONEFILE_RANDOM"), "1");
  const std::string leaf = parent + "-" + start + "-" + micro;
  expectUnpackedInto(scratch + sep + TEST_LAUNCHER_COMPANY + sep + leaf);
}

// PROGRAM_BASE drops only a final ".exe" in any letter case; PROGRAM_DIR is the launcher's folder.
TEST_F(LauncherTargetSpec, ProgramBaseAndDirectoryFollowTheLaunchersOwnPath) {
  struct ProgramCase {
    const char *launcher;
    const char *copyName;
    const char *directory;
  };
  const ProgramCase cases[] = {
      {BASE_LAUNCHER_PATH, "App.EXE", "App_files"},
      {BASE_LAUNCHER_PATH, "app.com", "app.com_files"},
      {DIR_LAUNCHER_PATH, "Tool.exe", "beside"},
  };
  for (const ProgramCase &c : cases) {
    SCOPED_TRACE(c.copyName);
    const std::string copy = scratch + sep + c.copyName;
    std::filesystem::copy_file(c.launcher, copy, std::filesystem::copy_options::overwrite_existing);
    const RunResult result = runProgram(nativePath(copy), options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.status, 0u) << result.err;
    const auto report = parseChildReport(result.out);
    // The launcher's own folder, which PROGRAM_DIR names too.
    EXPECT_EQ(reported(report, "env.ORVIKA_ONEFILE_DIRECTORY"), nativePath(scratch));
    expectUnpackedInto(scratch + sep + c.directory);
  }
}

}  // namespace
