// Measuring files by reading them: every size around the reading buffer's, many threads at once,
// and a file cut short while it is open.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/crc32.h"
#include "common/run_paths.h"
#include "payload/extract.h"
#include "payload/target_folder.h"
#include "platform/platform.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

std::u16string widePath(const std::string &path) {
  const std::string native = nativePath(path);
  return std::u16string(native.begin(), native.end());
}

std::string patterned(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return bytes;
}

uint32_t crcOf(const std::string &bytes) { return updateCrc32(0, bytes.data(), bytes.size()); }

class MeasureByReading : public testing::Test {
 protected:
  // Files are measured only below a checked target folder, as a launcher measures them.
  void SetUp() override {
    folder = makeTempDirectory("measure-read");
    const std::u16string wide = widePath(folder);
    wide.copy(targetDirectory, wide.size());
    targetDirectory[wide.size()] = 0;
    forgetTargetDirectoryTrust();
    trustTargetDirectory();
    ASSERT_TRUE(isTargetDirectoryAnchored());
  }
  void TearDown() override {
    forgetTargetDirectoryTrust();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::string folder;
};

}  // namespace

// The reading buffer holds 128 KiB: a file of every size around one and several buffers is
// measured whole, and a change in its last byte is seen.
TEST_F(MeasureByReading, EverySizeAroundTheBufferIsMeasuredToItsLastByte) {
  constexpr size_t buffer = 128 * 1024;
  for (size_t size : {size_t{1}, buffer - 1, buffer, buffer + 1, 3 * buffer, 8 * buffer + 3}) {
    SCOPED_TRACE(size);
    const std::string path = folder + "/file-" + std::to_string(size);
    std::string content = patterned(size, static_cast<unsigned>(size));
    ASSERT_TRUE(writeWholeFile(path, content));
    const std::u16string wide = widePath(path);
    EXPECT_TRUE(existingFileMatches(wide.c_str(), size, crcOf(content)));
    const uint32_t crc = crcOf(content);
    EXPECT_EQ(existingFileCrc(wide.c_str()), crc == 0 ? 1u : crc);
    content.back() = static_cast<char>(content.back() ^ 0x5A);
    ASSERT_TRUE(writeWholeFile(path, content));
    EXPECT_FALSE(existingFileMatches(wide.c_str(), size, crc)) << "the last byte was not read";
  }
}

// More threads than the launcher ever starts measure at once: each gets a buffer (or the slower
// spare one) of its own, and every result is right.
TEST_F(MeasureByReading, ManyThreadsAtOnceEachMeasureTheirOwnFile) {
  constexpr int threadCount = 16;
  std::vector<std::string> contents;
  std::vector<std::u16string> paths;
  for (int i = 0; i < threadCount; ++i) {
    contents.push_back(patterned(300 * 1024 + static_cast<size_t>(i) * 4097, static_cast<unsigned>(i)));
    const std::string path = folder + "/many-" + std::to_string(i);
    ASSERT_TRUE(writeWholeFile(path, contents.back()));
    paths.push_back(widePath(path));
  }
  std::atomic<int> wrong{0};
  std::atomic<int> waiting{threadCount};
  std::vector<std::thread> threads;
  for (int i = 0; i < threadCount; ++i) {
    threads.emplace_back([&, i] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      for (int round = 0; round < 20; ++round) {
        // Each thread checks its own file, and another's against the wrong CRC.
        const int other = (i + 1) % threadCount;
        if (!existingFileMatches(paths[i].c_str(), contents[i].size(), crcOf(contents[i]))) ++wrong;
        if (existingFileMatches(paths[other].c_str(), contents[other].size(), crcOf(contents[i]))) ++wrong;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Another launcher rewriting a file in place truncates it first: a measurement that began before
// reads what is left, and the file differs; nothing faults, as reading a cut-off mapping would.
TEST_F(MeasureByReading, FileCutShortWhileOpenReadsShortAndDiffers) {
  const std::string path = folder + "/cut.bin";
  const std::string content = patterned(512 * 1024, 3);
  ASSERT_TRUE(writeWholeFile(path, content));
  const std::u16string wide = widePath(path);
  FileHandle file = openExistingFileForReading(targetAnchor, wide.c_str());
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fileSize(file), content.size());
  fs::resize_file(path, 100);
  std::vector<unsigned char> buffer(content.size());
  EXPECT_EQ(readFileAt(file, 0, buffer.data(), static_cast<uint32_t>(buffer.size())), 100u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 100), content.substr(0, 100));
  EXPECT_EQ(readFileAt(file, 4096, buffer.data(), 4096), 0u) << "nothing lies past the new end";
  closeFile(file);
  EXPECT_FALSE(existingFileMatches(wide.c_str(), content.size(), crcOf(content)));
}
