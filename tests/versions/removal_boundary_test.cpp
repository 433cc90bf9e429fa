// The removal of an old version stays inside it: a folder of another file system, or of the same
// one mounted there a second time (a bind mount), is never entered, and what lies behind it is
// untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

RunOptions startIn(const std::string &temp) {
  RunOptions run;
  run.environment["TMPDIR"] = temp;
  run.environment["TEST_CHILD_REPORT"] = temp + "/report.txt";
  run.killAfterMilliseconds = 120000;
  return run;
}

// The new version's first start runs in a mount namespace of its own, where a folder outside the
// versions is bound below the old version; the old version is then taken away around it.
TEST(OldVersionRemoval, ABindMountBelowAnOldVersionIsNeverEntered) {
  if (system("unshare -m --propagation private true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no mount namespace may be made here (unshare -m refused): bind mounts are not tried";
  }
  const ScratchFolder scratch("removal-mount");
  const fs::path home = fs::path(scratch.path) / "versions-home";
  const fs::path outside = fs::path(scratch.path) / "outside";
  fs::create_directories(outside);
  ASSERT_TRUE(writeWholeFile((outside / "precious.txt").string(), "not the application's"));
  const RunResult old = runProgram(OLD_LAUNCHER, startIn(scratch.path));
  ASSERT_EQ(old.status, 0u) << old.out << old.err;
  const fs::path mountPoint = home / "1.0.0.0" / "data" / "mounted";
  fs::create_directories(mountPoint);

  RunOptions run = startIn(scratch.path);
  run.arguments = {"-m", "--propagation", "private", "/bin/sh", "-c",
                   "mount --bind '" + outside.string() + "' '" + mountPoint.string() + "' && exec '" + NEW_LAUNCHER + "'"};
  const RunResult fresh = runProgram("/usr/bin/unshare", run);
  ASSERT_EQ(fresh.status, 0u) << fresh.out << fresh.err;
  EXPECT_TRUE(fs::exists(home / "2.0.0.0" / "data" / "readme.txt"));
  EXPECT_EQ(readWholeFile((outside / "precious.txt").string()), "not the application's")
      << "the removal went through the bind mount";
  EXPECT_FALSE(fs::exists(home / "1.0.0.0")) << "the old version kept its name";
}

}  // namespace
