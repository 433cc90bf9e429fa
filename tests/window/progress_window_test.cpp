// The progress count and the platform's window operations as the unpacking code uses them. The
// window itself is looked at for real by progress_window_xvfb.sh.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "payload/unpack_progress.h"
#include "platform/platform.h"

namespace {

// A test image is a console program (Windows) or a Linux one: neither may ever show a window.
TEST(ProgressWindow, IsNeverPossibleForAConsoleOrLinuxImage) { EXPECT_FALSE(progressWindowPossible()); }

TEST(UnpackProgress, CountsFromEveryThreadAgainstItsTotal) {
  beginUnpackProgress(123456);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) addUnpackProgress(3);
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(unpackProgressDone(), 12000u);
  EXPECT_EQ(unpackProgressTotal(), 123456u);
  endUnpackProgress();

  // A new start counts from zero.
  beginUnpackProgress(0);
  EXPECT_EQ(unpackProgressDone(), 0u);
  EXPECT_EQ(unpackProgressTotal(), 0u);
  endUnpackProgress();
}

}  // namespace
