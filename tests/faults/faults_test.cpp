// A launcher meeting faults while it unpacks, and starting again afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Runs a faults launcher with its temporary folder (and so its cache below it) at temp.
RunResult runWithTemp(const char *launcher, const std::string &temp, RunOptions options = {}) {
  options.environment["TMPDIR"] = temp;
  options.environment["TMP"] = nativePath(temp);
  options.environment["TEMP"] = nativePath(temp);
  return runProgram(nativePath(launcher), options);
}

// Every staged file is in the cache with the same bytes.
void expectCacheComplete(const fs::path &cache) {
  const fs::path stage = FAULTS_STAGE;
  const std::vector<fs::path> staged = filesBelow(stage);
  ASSERT_EQ(staged.size(), 5u);  // the child, data/readme.txt and three noise files
  for (const fs::path &file : staged) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(fs::exists(cache / file));
    EXPECT_TRUE(readWholeFile((cache / file).string()) == readWholeFile((stage / file).string()));
  }
}

// The files below folder that carry a launcher's temporary name: a file not yet complete.
std::vector<std::string> temporariesBelow(const fs::path &folder) {
  std::vector<std::string> found;
  for (const fs::path &file : filesBelow(folder)) {
    if (file.filename().string().rfind("~unpack.", 0) == 0) found.push_back(file.string());
  }
  return found;
}

TEST(Faults, KilledWhileUnpackingThenStartedAgainLeavesEveryFileCorrect) {
  if (runningUnderWine()) {
    // Wine sometimes leaves one thread of a process it terminated mid-write, holding the caller's
    // pipes open forever; the host build kills the same launcher code for real.
    GTEST_SKIP() << "Wine does not end every terminated process";
  }
  // Each kill comes a while after the launcher made its cache folder, that is while it unpacks
  // or soon after; where exactly depends on the machine, and every one must be repaired.
  int interrupted = 0;
  for (uint32_t delay : {1u, 5u, 10u, 20u, 40u, 70u, 100u, 150u}) {
    SCOPED_TRACE(delay);
    const ScratchFolder scratch("faults-kill");
    const std::string temp = scratch.path;
    const fs::path cache = fs::path(temp) / "faults-cache";
    RunOptions killing;
    killing.killAfterMilliseconds = delay;
    killing.killOnceExists = cache.string();
    const RunResult killed = runWithTemp(FAULTS_LAUNCHER, temp, killing);
    ASSERT_TRUE(killed.started);
    if (killed.killed) ++interrupted;

    const RunResult again = runWithTemp(FAULTS_LAUNCHER, temp);
    EXPECT_EQ(again.status, 0u) << again.out << again.err;
    expectCacheComplete(cache);
  }
  // Not asserted (it depends on the machine's speed), but shown: how many kills hit the unpacking.
  RecordProperty("killed_while_unpacking", interrupted);
}

TEST(Faults, DirectoryWhereTheProgramMustGoCannotBeOpened) {
  const ScratchFolder scratch("faults-dir");
  const std::string temp = scratch.path;
  const fs::path cache = fs::path(temp) / "faults-cache";
  fs::create_directories(cache / FAULTS_CHILD_NAME);
  const RunResult result = runWithTemp(FAULTS_LAUNCHER, temp);
  EXPECT_EQ(result.status, 2u);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error, failed to open '" + nativePath((cache / FAULTS_CHILD_NAME).string()) +
                            "' for writing." + lineEnd);
  // The new file was written whole beside the folder and could not take its place.
  EXPECT_EQ(temporariesBelow(cache), std::vector<std::string>{}) << "the refused file was left behind";
}

TEST(Faults, TargetFolderBelowARegularFileCannotBeWritten) {
  // The temporary folder is a file, so no folder can be made below it.
  const ScratchFolder scratch("faults-file");
  const std::string temp = scratch.path;
  const std::string blocker = (fs::path(temp) / "not-a-folder").string();
  ASSERT_TRUE(writeWholeFile(blocker, "a file"));
  const RunResult result = runWithTemp(FAULTS_LAUNCHER, blocker);
  EXPECT_EQ(result.status, 2u);
#ifdef _WIN32
  const std::string expectedPath = nativePath(blocker) + "\\faults-cache\\" + FAULTS_CHILD_NAME;
#else
  const std::string expectedPath = blocker + "/faults-cache/" + FAULTS_CHILD_NAME;
#endif
  EXPECT_EQ(result.err, "Error, failed to open '" + expectedPath + "' for writing." + lineEnd);
  EXPECT_EQ(readWholeFile(blocker), "a file");
}

// Windows refuses to replace a running program's file; POSIX replaces the name and leaves the
// running program its own file.
TEST(Faults, RunningProgramWhoseFileDiffersCannotBeReplaced) {
  const ScratchFolder scratch("faults-busy");
  const std::string temp = scratch.path;
  const fs::path cache = fs::path(temp) / "faults-cache";
  const std::string report = temp + "/child-report.txt";
  RunOptions slow;
  slow.environment["TEST_CHILD_SLEEP_MS"] = std::string("4000");
  slow.environment["TEST_CHILD_REPORT"] = nativePath(report);
  RunResult first;
  std::thread running([&] { first = runWithTemp(FAULTS_LAUNCHER, temp, slow); });
  // Wait until the first launcher's child runs from the cache.
  for (int i = 0; i < 300 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(report)) << "the first child never started";

  const RunResult second = runWithTemp(FAULTS_VARIANT_LAUNCHER, temp);
#ifdef _WIN32
  EXPECT_EQ(second.status, 2u);
  EXPECT_EQ(second.err, "Error, failed to open '" + nativePath((cache / FAULTS_CHILD_NAME).string()) +
                            "' for writing." + lineEnd);
  running.join();
  EXPECT_EQ(first.status, 0u) << first.out << first.err;
  // The running program was left as it was.
  EXPECT_TRUE(readWholeFile((cache / FAULTS_CHILD_NAME).string()) ==
              readWholeFile((fs::path(FAULTS_STAGE) / FAULTS_CHILD_NAME).string()));
#else
  // POSIX replaces the name, not the running program's file: both programs run to their end.
  EXPECT_EQ(second.status, 0u) << second.out << second.err;
  running.join();
  EXPECT_EQ(first.status, 0u) << first.out << first.err;
  EXPECT_EQ(readWholeFile((cache / FAULTS_CHILD_NAME).string()).size(),
            readWholeFile((fs::path(FAULTS_STAGE) / FAULTS_CHILD_NAME).string()).size() + 1)
      << "the program was replaced by the variant's";
#endif
  EXPECT_EQ(filesBelow(cache).size(), 5u) << "no temporary file is left";
}

#ifndef _WIN32
TEST(Faults, FullDiskReportsTheWriteAndTheNextStartRepairs) {
  // A file size limit stands in for a full disk: with SIGXFSZ ignored, a write past it fails.
  const ScratchFolder scratch("faults-full");
  const std::string temp = scratch.path;
  const fs::path cache = fs::path(temp) / "faults-cache";
  RunOptions limited;
  limited.arguments = {"-c", "trap '' XFSZ; ulimit -f 2000; exec \"$0\"", FAULTS_LAUNCHER};
  limited.environment["TMPDIR"] = temp;
  const RunResult full = runProgram("/bin/sh", limited);
  EXPECT_EQ(full.status, 2u);
  EXPECT_EQ(full.out, "");
  const std::string prefix = "Error, couldn't unpack file to target path. ([Error 27] ";
  EXPECT_EQ(full.err.substr(0, prefix.size()), prefix) << full.err;
  EXPECT_EQ(temporariesBelow(cache), std::vector<std::string>{}) << "the cut file was left behind";
  // Whatever the full disk left under its name is whole: frames are written at once, so which files
  // were done before the first write failed depends on the threads, but none is cut.
  const fs::path stage = FAULTS_STAGE;
  for (const fs::path &file : filesBelow(cache)) {
    EXPECT_TRUE(readWholeFile((cache / file).string()) == readWholeFile((stage / file).string())) << file;
  }

  const RunResult again = runWithTemp(FAULTS_LAUNCHER, temp);
  EXPECT_EQ(again.status, 0u) << again.out << again.err;
  expectCacheComplete(cache);
}
#endif

}  // namespace
