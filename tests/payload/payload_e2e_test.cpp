// Launchers built around a packed folder and around hand-made bad blocks, run as a user would.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// The folder a launcher unpacks into (its literal target spec), as this test sees it.
fs::path targetOf(const std::string &name) { return fs::path(nativePath(E2E_TARGET_ROOT + name)); }

TEST(PayloadEndToEnd, LauncherUnpacksEveryFileByteExactlyAndLeavesThemAloneNextTime) {
  const fs::path target = targetOf("good");
  const fs::path stage = nativePath(E2E_GOOD_STAGE);
  fs::remove_all(target);

  const RunResult first = runProgram(E2E_GOOD_LAUNCHER);
  ASSERT_TRUE(first.started);
  EXPECT_EQ(first.status, 0u) << first.out << first.err;
  const std::vector<fs::path> staged = filesBelow(stage);
  ASSERT_GE(staged.size(), 3u);  // the child, data/readme.txt, the large file
  EXPECT_EQ(filesBelow(target), staged);
  for (const fs::path &file : staged) {
    SCOPED_TRACE(file.string());
    EXPECT_TRUE(readWholeFile((target / file).string()) == readWholeFile((stage / file).string()));
  }

  // A second start finds every file in place and writes none of them.
  const auto aged = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  for (const fs::path &file : staged) fs::last_write_time(target / file, aged);
  const RunResult second = runProgram(E2E_GOOD_LAUNCHER);
  EXPECT_EQ(second.status, 0u) << second.out << second.err;
  // Still a year old (the system may round the time it was given, so not compared exactly).
  const auto recent = fs::file_time_type::clock::now() - std::chrono::hours(24 * 300);
  for (const fs::path &file : staged) EXPECT_TRUE(fs::last_write_time(target / file) < recent) << file;
}

TEST(PayloadEndToEnd, WrongMagicReportsTheHeaderAndWritesNothing) {
  fs::remove_all(targetOf("bad-magic"));
  const RunResult result = runProgram(E2E_BAD_MAGIC_LAUNCHER);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.status, 2u);
  EXPECT_EQ(result.out, std::string("Error, couldn't find attached data header.") + lineEnd);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(targetOf("bad-magic")));
}

TEST(PayloadEndToEnd, TruncatedFrameReportsADecodeError) {
  fs::remove_all(targetOf("truncated"));
  const RunResult result = runProgram(E2E_TRUNCATED_LAUNCHER);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.status, 2u);
  EXPECT_EQ(result.out, std::string("Error, couldn't decode attached data.") + lineEnd);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(targetOf("truncated")));
}

TEST(PayloadEndToEnd, BlockWithoutEntriesHasNoChildToLaunch) {
  fs::remove_all(targetOf("no-entries"));
  const RunResult result = runProgram(E2E_NO_ENTRIES_LAUNCHER);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.status, 2u);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("Error, couldn't launch child ([Error ", 0), 0u) << result.err;
  EXPECT_FALSE(fs::exists(targetOf("no-entries")));
}

}  // namespace
