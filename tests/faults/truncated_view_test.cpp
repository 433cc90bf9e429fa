// A file truncated by another process while the launcher measures it through a mapping.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>

#include <csignal>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "payload/extract.h"
#include "platform/platform.h"
#include "test_files.h"

TEST(TruncatedView, PagesCutOffWhileMappedReadAsZerosInsteadOfEndingTheProcess) {
  const ScratchFolder scratch("truncated-view");
  const std::string directory = scratch.path;
  const std::string path = directory + "/measured.bin";
  ASSERT_TRUE(writeWholeFile(path, std::string(64 * 1024, 'x')));
  const std::u16string widePath(path.begin(), path.end());

  FileHandle file = openExistingFileForReading(widePath.c_str());
  ASSERT_NE(file, nullptr);
  void *mapping = nullptr;
  uint64_t length = 0;
  const unsigned char *view = mapFileView(file, &mapping, &length);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(length, 64u * 1024);
  // Another launcher rewriting the file truncates it first.
  ASSERT_EQ(truncate(path.c_str(), 100), 0);
  unsigned long sum = 0;
  for (size_t i = 0; i < 64 * 1024; ++i) sum += view[i];
  unmapFileView(view, mapping);
  closeFile(file);
  EXPECT_EQ(sum, 100ul * 'x') << "the bytes that remain are read, the vanished ones as zeros";
}

TEST(TruncatedView, ViewsOnSeveralThreadsAreEachGuarded) {
  // Each thread maps its own file, which is cut short while mapped; every thread reads its view to
  // the end while the others hold theirs, so each fault must be matched to the right view.
  constexpr int threadCount = 4;
  const ScratchFolder scratch("truncated-views");
  const std::string directory = scratch.path;
  std::atomic<int> mapped{0};
  std::atomic<int> finished{0};
  unsigned long sums[threadCount] = {};
  auto measure = [&](int index) {
    const std::string path = directory + "/measured-" + std::to_string(index) + ".bin";
    writeWholeFile(path, std::string(16 * 4096, static_cast<char>('a' + index)));
    const std::u16string widePath(path.begin(), path.end());
    FileHandle file = openExistingFileForReading(widePath.c_str());
    void *mapping = nullptr;
    uint64_t length = 0;
    const unsigned char *view = file == nullptr ? nullptr : mapFileView(file, &mapping, &length);
    ++mapped;
    while (mapped.load() < threadCount) std::this_thread::yield();
    if (view != nullptr) {
      truncate(path.c_str(), 4096 * (index + 1));
      for (uint64_t i = 0; i < length; ++i) sums[index] += view[i];
      ++finished;
      while (finished.load() < threadCount) std::this_thread::yield();
      unmapFileView(view, mapping);
    } else {
      ++finished;
    }
    if (file != nullptr) closeFile(file);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < threadCount; ++i) threads.emplace_back(measure, i);
  for (std::thread &thread : threads) thread.join();
  for (int i = 0; i < threadCount; ++i) {
    EXPECT_EQ(sums[i], 4096ul * (i + 1) * static_cast<unsigned long>('a' + i)) << "thread " << i;
  }
}

TEST(TruncatedView, FaultOutsideAViewStillEndsTheProcess) {
  // After the view is gone, a fault in other memory must still end the process as before.
  // Made here, not in the child, which dies before it could remove it.
  const ScratchFolder scratch("truncated-view-after");
  const std::string directory = scratch.path;
  EXPECT_EXIT(
      {
        const std::string path = directory + "/measured.bin";
        writeWholeFile(path, std::string(8192, 'y'));
        const std::u16string widePath(path.begin(), path.end());
        existingFileCrc(widePath.c_str());
        const int descriptor = open(path.c_str(), O_RDONLY);
        volatile const char *stray = static_cast<const char *>(
            mmap(nullptr, 8192, PROT_READ, MAP_SHARED, descriptor, 0));
        ftruncate(open(path.c_str(), O_WRONLY), 0);
        (void)stray[4096];
        _exit(0);
      },
      testing::KilledBySignal(SIGBUS), "");
}
