// Several launchers of one application on one cache at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Runs a launcher with its temporary folder (and so its cache below it) at temp; its child checks
// every file against list.
RunResult runWithTemp(const char *launcher, const std::string &temp, const char *list = CONCURRENCY_LIST,
                      RunOptions options = {}) {
  options.environment["TMPDIR"] = temp;
  options.environment["TMP"] = nativePath(temp);
  options.environment["TEMP"] = nativePath(temp);
  options.environment["VERIFY_MANIFEST"] = nativePath(list);
  return runProgram(nativePath(launcher), options);
}

std::u16string u16Path(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

fs::path cacheBelow(const std::string &temp) { return fs::path(temp) / "concurrency-cache"; }

// The cache holds exactly the staged files, byte for byte: nothing missing, cut or left over.
void expectCacheHolds(const fs::path &cache, const fs::path &stage) {
  const std::vector<fs::path> staged = filesBelow(stage);
  ASSERT_EQ(staged.size(), 17u);  // the child, notes, empty, alpha, beta and twelve parts
  EXPECT_EQ(filesBelow(cache), staged) << "no file missing, none left over";
  for (const fs::path &file : staged) {
    SCOPED_TRACE(file.string());
    EXPECT_TRUE(readWholeFile((cache / file).string()) == readWholeFile((stage / file).string()));
  }
}

void waitFor(const std::string &path, int seconds) {
  for (int i = 0; i < seconds * 50 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// How long the starts take together against one after another is a figure of bench/concurrent-starts.sh.
TEST(Concurrency, ManyLaunchersOnAnEmptyCacheAllSeeEveryFileWhole) {
  const int count = runningUnderWine() ? 8 : 16;
#ifdef __SANITIZE_ADDRESS__
  const int rounds = 3;  // each start costs several times as much
#else
  const int rounds = runningUnderWine() ? 3 : 4;
#endif
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    // All at once on an empty cache.
    const ScratchFolder scratch("concurrent");
    const std::string temp = scratch.path;
    std::vector<RunResult> results(static_cast<size_t>(count));
    std::vector<std::thread> starts;
    for (int i = 0; i < count; ++i) {
      starts.emplace_back([&, i] { results[static_cast<size_t>(i)] = runWithTemp(CONCURRENCY_LAUNCHER, temp); });
    }
    for (std::thread &start : starts) start.join();
    for (const RunResult &result : results) {
      EXPECT_TRUE(result.started);
      EXPECT_EQ(result.status, 0u) << "every child must see every file whole: " << result.out << result.err;
      EXPECT_EQ(result.err, "");
    }
    expectCacheHolds(cacheBelow(temp), CONCURRENCY_STAGE);
  }
}

TEST(Concurrency, RunningChildKeepsReadingItsFileWhileANewerLauncherReplacesIt) {
  const ScratchFolder scratch("held");
  const std::string temp = scratch.path;
  const fs::path cache = cacheBelow(temp);
  const std::string held = temp + "/held";
  const std::string release = temp + "/release";
  RunOptions holding;
  holding.environment["VERIFY_HOLD"] = "data\\alpha.bin";
  holding.environment["VERIFY_HELD"] = nativePath(held);
  holding.environment["VERIFY_RELEASE"] = nativePath(release);
  RunResult first;
  std::thread running([&] { first = runWithTemp(CONCURRENCY_LAUNCHER, temp, CONCURRENCY_LIST, holding); });
  waitFor(held, 60);
  ASSERT_TRUE(fs::exists(held)) << "the first child never held its file";

  // Its child checks every file against the variant's list.
  const RunResult second = runWithTemp(CONCURRENCY_VARIANT_LAUNCHER, temp, CONCURRENCY_VARIANT_LIST);
  writeWholeFile(release, "go");
  running.join();
  EXPECT_EQ(first.status, 0u) << "the first child read the old bytes to the end: " << first.err;
  const fs::path alpha = cache / "data" / "alpha.bin";
  if (second.status == 0) {
    EXPECT_EQ(second.err, "");
    expectCacheHolds(cache, CONCURRENCY_VARIANT_STAGE);
    RecordProperty("open_file_replaced", 1);
  } else {
    // Where the system refuses to replace a file that is open, the launcher says so.
    EXPECT_TRUE(runningUnderWine()) << "POSIX replaces an open file: " << second.err;
    EXPECT_EQ(second.status, 2u);
    EXPECT_EQ(second.err, "Error, failed to open '" + nativePath(alpha.string()) + "' for writing." + lineEnd);
    expectCacheHolds(cache, CONCURRENCY_STAGE);
    RecordProperty("open_file_replaced", 0);
  }
  printf("a file held open by a running child was %s\n", second.status == 0 ? "replaced" : "refused");
}

TEST(Concurrency, ReaderThatSharesDeletionDelaysTheReplacementOnlyForAMoment) {
  // A launcher measuring without the lock opens files this way, for a moment each.
  const ScratchFolder scratch("measured");
  const std::string temp = scratch.path;
  const fs::path cache = cacheBelow(temp);
  ASSERT_EQ(runWithTemp(CONCURRENCY_LAUNCHER, temp).status, 0u);
  const fs::path data = cache / "data";
  const std::u16string alpha = u16Path(nativePath((data / "alpha.bin").string()));
  const std::u16string dataFolder = u16Path(nativePath(data.string()));
  AnchoredFolder anchor = nullptr;
  ASSERT_EQ(anchorDirectory(dataFolder.c_str(), false, nullptr, &anchor, nullptr, 0), DirectoryTrust::trusted);
  FileHandle reader = openExistingFileForReading(anchor, alpha.c_str());
  forgetDirectoryAnchor();
  ASSERT_NE(reader, nullptr);
  RunResult replacing;
  std::atomic<bool> finished{false};
  std::thread starting([&] {
    replacing = runWithTemp(CONCURRENCY_VARIANT_LAUNCHER, temp, CONCURRENCY_VARIANT_LIST);
    finished = true;
  });
  // Hold the file until the new one waits beside it, and a little longer. POSIX replaces a file
  // that is open at once, so there the new file may come and go between two looks.
  bool written = false;
  for (int i = 0; i < 3000 && !written && !finished; ++i) {
    for (const fs::path &file : filesBelow(data)) written = written || file.filename().string().rfind("~unpack.", 0) == 0;
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  closeFile(reader);
  starting.join();
#ifdef _WIN32
  // Windows keeps the old file while the reader holds it: the new one has to wait beside it.
  EXPECT_TRUE(written) << "the launcher never wrote the new file";
#endif
  EXPECT_EQ(replacing.status, 0u) << replacing.out << replacing.err;
  expectCacheHolds(cache, CONCURRENCY_VARIANT_STAGE);
}

TEST(Concurrency, LauncherWaitsForTheLockHolderAndGoesOnWhenItIsKilled) {
  const ScratchFolder scratch("holder");
  const std::string temp = scratch.path;
  const fs::path cache = cacheBelow(temp);
  fs::create_directories(cache);
  const std::string marker = temp + "/locked";
  RunOptions holderOptions;
  holderOptions.arguments = {nativePath(cache.string()), nativePath(marker)};
  holderOptions.killOnceExists = marker;
  holderOptions.killAfterMilliseconds = 3000;
  RunResult holder;
  Clock::time_point holderGone;
  std::thread holding([&] {
    holder = runProgram(nativePath(LOCK_HOLDER), holderOptions);
    holderGone = Clock::now();
  });
  waitFor(marker, 60);
  ASSERT_TRUE(fs::exists(marker)) << "the holder never took the lock";
  const Clock::time_point lockSeen = Clock::now();

  RunResult launcher;
  Clock::time_point launcherDone;
  std::thread starting([&] {
    launcher = runWithTemp(CONCURRENCY_LAUNCHER, temp);
    launcherDone = Clock::now();
  });
  holding.join();
  starting.join();
  EXPECT_TRUE(holder.killed) << "the holder ended by itself: " << holder.status;
  EXPECT_EQ(launcher.status, 0u) << launcher.out << launcher.err;
  EXPECT_EQ(launcher.err, "") << "the wait is silent";
  EXPECT_EQ(launcher.out, "");
  // It went on only once the holder was killed (3 s after the lock was taken; the slack covers how
  // late this test saw the marker), and then without waiting for anything else.
  EXPECT_GE(std::chrono::duration<double>(launcherDone - lockSeen).count(), 2.5);
  EXPECT_LT(std::chrono::duration<double>(launcherDone - holderGone).count(), 30.0);
  expectCacheHolds(cache, CONCURRENCY_STAGE);
}

// A launcher that waits for the lock while its holder is killed goes on once the holder is gone (on
// Windows the lock is then an abandoned mutex) and sweeps the holder's temporary away from the
// folder of the file it has to write. Without a table, so that start waits for the lock at once.
TEST(Concurrency, LauncherWaitingForAKilledHolderTakesOverItsLockAndTemporary) {
  const ScratchFolder scratch("abandoned");
  const std::string temp = scratch.path;
  const fs::path cache = cacheBelow(temp);
  ASSERT_EQ(runWithTemp(CONCURRENCY_COLD_LAUNCHER, temp).status, 0u);
  // One file of the holder's folder differs, so the next start writes there and sweeps it.
  ASSERT_TRUE(writeWholeFile((cache / "data" / "notes.txt").string(), "changed"));
  const std::string marker = temp + "/locked";
  // No process has this id, so the sweep takes the temporary for an ended writer's.
  const fs::path temporary = cache / "data" / "~unpack.4294967296.tmp";
  RunOptions holderOptions;
  holderOptions.arguments = {nativePath(cache.string()), nativePath(marker), nativePath(temporary.string())};
  holderOptions.killOnceExists = marker;
  holderOptions.killAfterMilliseconds = 3000;
  RunResult holder;
  std::thread holding([&] { holder = runProgram(nativePath(LOCK_HOLDER), holderOptions); });
  waitFor(marker, 60);
  const bool locked = fs::exists(marker);
  EXPECT_TRUE(locked) << "the holder never took the lock";
  EXPECT_TRUE(fs::exists(temporary)) << "the holder made no temporary";
  // Started while the holder holds the lock, it waits for it until the holder is killed.
  const RunResult launcher = locked ? runWithTemp(CONCURRENCY_COLD_LAUNCHER, temp) : RunResult{};
  holding.join();
  ASSERT_TRUE(locked);
  EXPECT_TRUE(holder.killed) << "the holder ended by itself: " << holder.status;
  EXPECT_EQ(launcher.status, 0u) << launcher.out << launcher.err;
  EXPECT_FALSE(fs::exists(temporary)) << "the waiting launcher did not take over the lock";
  expectCacheHolds(cache, CONCURRENCY_STAGE);
}

TEST(Concurrency, TemporariesOfKilledLaunchersAreRemovedFromTheApplicationsFolders) {
  const ScratchFolder scratch("leftovers");
  const std::string temp = scratch.path;
  const fs::path cache = cacheBelow(temp);
  fs::create_directories(cache / "data" / "many");
  fs::create_directories(cache / "own");
  struct Planted {
    fs::path path;
    bool removed;
  };
  // Ids no process can have: their writers are surely gone.
  const std::vector<Planted> planted = {
      {cache / "~unpack.4000000001.tmp", true},
      {cache / "data" / "many" / "~unpack.3999999999.tmp", true},
      // A folder none of the application's files lives in (another launcher's, say): left alone.
      {cache / "own" / "~unpack.4000000002.tmp", false},
      {cache / "data" / "many" / "~unpack..tmp", false},  // not a launcher's name: left alone
      {cache / "data" / "many" / "~unpack.12x.tmp", false},
      {cache / "data" / "many" / "keep.tmp", false},
  };
  for (const Planted &file : planted) ASSERT_TRUE(writeWholeFile(file.path.string(), "left over"));

  const RunResult result = runWithTemp(CONCURRENCY_LAUNCHER, temp);
  EXPECT_EQ(result.status, 0u) << result.out << result.err;
  for (const Planted &file : planted) {
    EXPECT_EQ(fs::exists(file.path), !file.removed) << file.path.string();
  }
}

TEST(Concurrency, KilledLauncherLeavesNoCutFileAndBlocksNobody) {
  if (runningUnderWine()) {
    // Wine sometimes leaves one thread of a process it terminated mid-write, holding the caller's
    // pipes open forever; the killed lock holder above covers TerminateProcess under Wine.
    GTEST_SKIP() << "Wine does not end every terminated process";
  }
  int interrupted = 0;
  for (uint32_t delay : {1u, 5u, 10u, 20u, 40u}) {
    SCOPED_TRACE(delay);
    const ScratchFolder scratch("killed");
    const std::string temp = scratch.path;
    const fs::path cache = cacheBelow(temp);
    RunOptions killing;
    killing.killAfterMilliseconds = delay;
    killing.killOnceExists = cache.string();
    const RunResult killed = runWithTemp(CONCURRENCY_LAUNCHER, temp, CONCURRENCY_LIST, killing);
    ASSERT_TRUE(killed.started);
    if (killed.killed) ++interrupted;
    // Whatever is under a real name is whole; only a temporary may be cut.
    const fs::path stage = CONCURRENCY_STAGE;
    for (const fs::path &file : filesBelow(cache)) {
      const std::string name = file.filename().string();
      if (name.rfind("~unpack.", 0) == 0) continue;
      EXPECT_TRUE(readWholeFile((cache / file).string()) == readWholeFile((stage / file).string())) << file;
    }
    const RunResult again = runWithTemp(CONCURRENCY_LAUNCHER, temp);
    EXPECT_EQ(again.status, 0u) << again.out << again.err;
    expectCacheHolds(cache, stage);
  }
  RecordProperty("killed_while_unpacking", interrupted);
}

}  // namespace
