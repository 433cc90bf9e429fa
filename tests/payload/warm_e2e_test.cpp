// Warm starts of real launchers: a start that finds every file in place creates no decoder, and
// any difference sends the start through the block, which repairs it. The launchers count the
// decoders they create in a log (decoder_probe.cpp).
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "payload/table_of_contents.h"
#include "process_runner.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Each test runs launcher programs built beforehand, whose paths come from build macros, against a
// scratch folder named after the test. The folder is both the launchers' temporary folder and the
// home of the decoder log, so tests share neither unpacked files nor counts.
class WarmLaunch : public testing::Test {
 protected:
  void SetUp() override {
    // The launchers unpack below {TEMP}: a folder of this test's own.
    temp = scratch.path;
    log = temp / "decoders.log";
    target = temp / "warm-cache";
    offTarget = temp / "warm-off-cache";
  }

  // Runs a launcher; returns the number of decoders it created.
  size_t run(const char *launcher, RunResult *result = nullptr) {
    // The log grows over the whole test, so one run's count is the difference between the lines
    // after it and before it.
    const size_t before = decoders();
    RunOptions options;
    options.environment["LAUNCHER_TEST_DECODER_LOG"] = log.string();
    // POSIX systems look for the temporary folder in TMPDIR, Windows in TMP and then TEMP; setting
    // all three moves it on either.
    options.environment["TMPDIR"] = temp.string();
    options.environment["TMP"] = temp.string();
    options.environment["TEMP"] = temp.string();
    const RunResult ran = runProgram(launcher, options);
    // EXPECT and not ASSERT, since a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_TRUE(ran.started) << "the system did not create the launcher's process: error " << ran.startError;
    // A caller that asks for the result judges the exit status itself; for the others a status
    // other than 0 is a failure.
    if (result != nullptr) {
      *result = ran;
    } else {
      EXPECT_EQ(ran.status, 0u) << ran.out << ran.err;
    }
    return decoders() - before;
  }

  size_t decoders() const {
    const std::string text = readWholeFile(log.string());
    size_t lines = 0;
    // One newline stands for one decoder.
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
  }

  static void expectSameFiles(const fs::path &target, const fs::path &stage) {
    const std::vector<fs::path> staged = filesBelow(stage);
    // Without a lower bound, an empty stage folder would equal an empty target and the comparison
    // would pass. A failure here leaves only this helper; the calling test goes on.
    ASSERT_GE(staged.size(), 3u);
    // The whole lists are compared, so a file too many in the target fails as well as a missing
    // one.
    EXPECT_EQ(filesBelow(target), staged);
    for (const fs::path &file : staged) {
      SCOPED_TRACE(file.string());
      // Compared inside EXPECT_TRUE so that a mismatch does not print two whole files.
      EXPECT_TRUE(readWholeFile((target / file).string()) == readWholeFile((stage / file).string()));
    }
  }

  static void ageFiles(const fs::path &target) {
    const auto aged = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    for (const fs::path &file : filesBelow(target)) fs::last_write_time(target / file, aged);
  }

  static bool filesAged(const fs::path &target) {
    // Files are aged by 365 days and must still be older than 300, so a rounded time passes and a
    // fresh write does not.
    const auto recent = fs::file_time_type::clock::now() - std::chrono::hours(24 * 300);
    for (const fs::path &file : filesBelow(target)) {
      if (fs::last_write_time(target / file) >= recent) return false;
    }
    // A folder without files also gives true, so the tests check the files themselves as well.
    return true;
  }

  ScratchFolder scratch{std::string("warm-") + testing::UnitTest::GetInstance()->current_test_info()->name()};
  fs::path temp;
  fs::path log;
  fs::path target;
  fs::path offTarget;
  const fs::path stageA = nativePath(WARM_A_STAGE);
  const fs::path stageB = nativePath(WARM_B_STAGE);
};

TEST_F(WarmLaunch, AStartWithEveryFileInPlaceCreatesNoDecoderAndWritesNothing) {
  EXPECT_EQ(run(WARM_A_LAUNCHER), 1u) << "the first start reads the block";
  expectSameFiles(target, stageA);
  ASSERT_TRUE(fs::exists(target / "warm-empty.txt"));
  EXPECT_EQ(fs::file_size(target / "warm-empty.txt"), 0u);
  // Aged only after the cold start has written the files; from here on, any write by a launcher
  // gives a file a recent time.
  ageFiles(target);
  EXPECT_EQ(run(WARM_A_LAUNCHER), 0u) << "an empty file in place does not defeat the warm start";
  EXPECT_EQ(run(WARM_A_LAUNCHER), 0u);
  EXPECT_TRUE(filesAged(target));
  expectSameFiles(target, stageA);
}

// The changes run one after another on the same folder. Each round must therefore end repaired and
// warm, or the next one would start from a folder that is already damaged.
TEST_F(WarmLaunch, EachDifferenceIsRepairedByReadingTheBlockAndTheNextStartIsWarmAgain) {
  struct Change {
    const char *what;
    std::function<void(const fs::path &)> apply;
  };
  const Change changes[] = {
      {"a byte of a data file changed",
       [](const fs::path &t) {
         std::string text = readWholeFile((t / "data" / "readme.txt").string());
         // Flipping one bit keeps the file's size, so only its content gives the change away.
         text[5] ^= 0x20;
         writeWholeFile((t / "data" / "readme.txt").string(), text);
       }},
      {"a file deleted", [](const fs::path &t) { fs::remove(t / "e2e-large.txt"); }},
      {"the program cut short",
       [](const fs::path &t) { fs::resize_file(t / WARM_CHILD_NAME, 1000); }},
      {"the empty entry's file deleted", [](const fs::path &t) { fs::remove(t / "warm-empty.txt"); }},
      {"the empty entry's file filled",
       [](const fs::path &t) { writeWholeFile((t / "warm-empty.txt").string(), "not empty"); }},
  };
  EXPECT_EQ(run(WARM_A_LAUNCHER), 1u);
  for (const Change &change : changes) {
    SCOPED_TRACE(change.what);
    change.apply(target);
    EXPECT_EQ(run(WARM_A_LAUNCHER), 1u);
    expectSameFiles(target, stageA);
    EXPECT_EQ(run(WARM_A_LAUNCHER), 0u);
  }
}

TEST_F(WarmLaunch, AFileReplacedByAFolderGetsTheWriteMessageUntilTheFolderGoes) {
  EXPECT_EQ(run(WARM_A_LAUNCHER), 1u);
  fs::remove(target / "data" / "readme.txt");
  fs::create_directories(target / "data" / "readme.txt" / "inside");
  RunResult result;
  // The decoder count is still 1: the folder in the file's place sends the start to the block, and
  // the failure comes only when the file is to be written.
  EXPECT_EQ(run(WARM_A_LAUNCHER, &result), 1u);
  EXPECT_EQ(result.status, 2u);
  EXPECT_EQ(result.out, "");
  const std::string expected = "Error, failed to open '" + (target / "data" / "readme.txt").string() +
                               "' for writing." + lineEnd;
  EXPECT_EQ(result.err, expected);
  // The folder was given a subfolder, so a plain remove would fail on it.
  fs::remove_all(target / "data" / "readme.txt");
  EXPECT_EQ(run(WARM_A_LAUNCHER), 1u);
  expectSameFiles(target, stageA);
  EXPECT_EQ(run(WARM_A_LAUNCHER), 0u);
}

TEST_F(WarmLaunch, ALauncherRebuiltAroundAnotherBlockNeverRunsTheOldFiles) {
  // Two builds for one target folder: their data files have the same names and sizes.
  ASSERT_EQ(fs::file_size(stageA / "data" / "readme.txt"), fs::file_size(stageB / "data" / "readme.txt"));
  // Equal sizes with different contents mean that sizes cannot tell the two builds apart; were the
  // contents equal too, the second build would rightly start warm.
  ASSERT_NE(readWholeFile((stageA / "data" / "readme.txt").string()),
            readWholeFile((stageB / "data" / "readme.txt").string()));
  EXPECT_EQ(run(WARM_A_LAUNCHER), 1u);
  EXPECT_EQ(run(WARM_A_LAUNCHER), 0u);
  EXPECT_EQ(run(WARM_B_LAUNCHER), 1u) << "the other build finds its own files missing and reads its block";
  expectSameFiles(target, stageB);
  EXPECT_EQ(run(WARM_B_LAUNCHER), 0u);
  // The other build has overwritten the shared folder, so the first one is cold again although it
  // ran warm before.
  EXPECT_EQ(run(WARM_A_LAUNCHER), 1u);
  expectSameFiles(target, stageA);
}

TEST_F(WarmLaunch, AnApplicationWhoseBlockIsShorterThanTheFingerprintSpanStartsWarm) {
  // Guards the purpose of the test: with a longer block the short-span case would not be reached
  // at all.
  ASSERT_LT(fs::file_size(nativePath(WARM_TINY_BLOCK)), tableFingerprintSpan) << "the application packs too large";
  const fs::path tinyTarget = temp / "tiny-cache";
  EXPECT_EQ(run(WARM_TINY_LAUNCHER), 1u);
  ASSERT_EQ(filesBelow(tinyTarget).size(), 1u);
  ageFiles(tinyTarget);
  EXPECT_EQ(run(WARM_TINY_LAUNCHER), 0u) << "the second start read the block";
  EXPECT_TRUE(filesAged(tinyTarget)) << "the second start wrote";
}

TEST_F(WarmLaunch, ABlockInFramesIsUnpackedWholeAndItsWarmStartCreatesNoDecoder) {
  const fs::path framesTarget = temp / "warm-frames-cache";
  const fs::path stage = nativePath(WARM_FRAMES_STAGE);
  // The number of decoders for a block in frames may vary with the machine, so the test bounds it
  // instead of fixing it.
  const size_t cold = run(WARM_FRAMES_LAUNCHER);
  EXPECT_GE(cold, 1u);
  EXPECT_LE(cold, 8u) << "at most eight decoders at once";
  expectSameFiles(framesTarget, stage);
  // A fatal failure inside expectSameFiles returns from that helper alone, so the test has to stop
  // itself here.
  ASSERT_FALSE(HasFailure()) << "the cold start failed: there is nothing to age or change";
  ageFiles(framesTarget);
  EXPECT_EQ(run(WARM_FRAMES_LAUNCHER), 0u);
  EXPECT_TRUE(filesAged(framesTarget));
  // The large file lies in several frames: one byte of it changed is found and repaired.
  std::string large = readWholeFile((framesTarget / "e2e-large.txt").string());
  // Keeps the index 200000 below within the text.
  ASSERT_GT(large.size(), 200000u);
  large[200000] ^= 0x20;
  writeWholeFile((framesTarget / "e2e-large.txt").string(), large);
  EXPECT_GE(run(WARM_FRAMES_LAUNCHER), 1u);
  expectSameFiles(framesTarget, stage);
  // Only the data folder is checked, since the large file beside it has just been rewritten and is
  // no longer aged.
  EXPECT_TRUE(filesAged(framesTarget / "data")) << "files in place are not written";
  EXPECT_EQ(run(WARM_FRAMES_LAUNCHER), 0u);
}

TEST_F(WarmLaunch, WithoutATableEveryStartReadsTheBlock) {
  EXPECT_EQ(run(WARM_OFF_LAUNCHER), 1u);
  ageFiles(offTarget);
  // The files are in place and unchanged, yet the count stays 1: without a table nothing can be
  // checked before the block is read.
  EXPECT_EQ(run(WARM_OFF_LAUNCHER), 1u);
  EXPECT_EQ(run(WARM_OFF_LAUNCHER), 1u);
  EXPECT_TRUE(filesAged(offTarget)) << "and still writes nothing";
  expectSameFiles(offTarget, nativePath(WARM_OFF_STAGE));
}

// Each decoding thread holds a whole frame's content, and together they hold at most 128 MiB:
// frames of 128 MiB are decoded one at a time, frames of 64 MiB two at once, whatever the number
// of processors. Each thread creates its decoder once, so the count of decoders is the most that
// ran at once.
TEST_F(WarmLaunch, FramesDecodedAtOnceHoldAtMost128MiBOfContent) {
  struct Case {
    const char *launcher;
    size_t most;
  };
  // The limits follow from dividing 128 MiB by the frame size: 128 / 128 = 1 and 128 / 64 = 2.
  const Case cases[] = {{BIG_FRAMES_128_LAUNCHER, 1}, {BIG_FRAMES_64_LAUNCHER, 2}};
  const fs::path bigTarget = temp / "big-frames-cache";
  for (const Case &test : cases) {
    SCOPED_TRACE(test.launcher);
    const size_t created = run(test.launcher);
    EXPECT_GE(created, 1u);
    EXPECT_LE(created, test.most);
    ASSERT_TRUE(fs::exists(bigTarget / "zeros.bin"));
    // 129 MiB is 135266304 bytes, one MiB more than the largest frame here holds, so even the
    // first launcher has a second frame that could wrongly be decoded alongside.
    EXPECT_EQ(fs::file_size(bigTarget / "zeros.bin"), uint64_t{129} << 20);
    // Both launchers unpack into this folder; a file left in place could let the second one start
    // warm, with no decoder to count.
    fs::remove_all(bigTarget);
  }
}

}  // namespace
