// The frame list of a table of contents: read back as written, and refused whole when unsound.
#include <gtest/gtest.h>

#include "payload/table_of_contents.h"
#include "payload_blocks.h"

namespace {

const unsigned char *bytesOf(const std::string &text) { return reinterpret_cast<const unsigned char *>(text.data()); }

class TableFrames : public testing::Test {
 public:
  void SetUp() override {
    entries = {
        {u"main.exe", noiseBytes(5000, 1), {}},
        {u"lib\\data.bin", std::string(20000, 'd'), {}},
        {u"empty.txt", "", {}},
    };
    block = makeBlock(compressFrames(makeEntryStream(entries), 4096, &frames));
    table = makeTable(entries, block, frames);
  }

  // The table with the u64 field at byte offset field of frame index set to value.
  std::string withFrameField(size_t index, size_t field, uint64_t value) const {
    std::string bytes = table;
    const size_t at = 40 + 24 * entries.size() + 32 * index + field;
    for (unsigned i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
  }

  std::vector<TestEntry> entries;
  std::vector<TestFrame> frames;
  std::string block;
  std::string table;
};

TEST_F(TableFrames, FramesReadBackAsTheBlockHoldsThem) {
  TableOfContents read;
  ASSERT_TRUE(openTableOfContents(bytesOf(table), table.size(), bytesOf(block), block.size(), &read));
  ASSERT_EQ(read.frameCount, frames.size());
  ASSERT_GE(frames.size(), 6u);
  uint64_t entryStream = 2;
  for (const TestEntry &entry : entries) entryStream += recordStreamLength(entry.name.size(), entry.content.size());
  for (uint32_t i = 0; i < read.frameCount; ++i) {
    TableFrame frame;
    readTableFrame(read, i, &frame);
    EXPECT_EQ(frame.blockOffset, frames[i].blockOffset);
    EXPECT_EQ(frame.blockLength, frames[i].blockLength);
    EXPECT_EQ(frame.streamOffset, frames[i].streamOffset);
    EXPECT_EQ(frame.contentSize, frames[i].contentSize);
  }
  EXPECT_EQ(frames.back().streamOffset + frames.back().contentSize, entryStream);

  const std::string withoutFrames = makeTable(entries, block);
  ASSERT_TRUE(readTableOfContents(bytesOf(withoutFrames), withoutFrames.size(), &read));
  EXPECT_EQ(read.frameCount, 0u) << "a table without frames is read in order";
}

TEST_F(TableFrames, AnUnsoundFrameListIsRefused) {
  const uint64_t last = frames.size() - 1;
  std::vector<TestFrame> one = {TestFrame{3, block.size() - 14, 0, frames.back().streamOffset + frames.back().contentSize}};
  std::vector<TestEntry> fewer(entries.begin(), entries.end() - 1);
  std::string countBeyond = table;
  countBeyond[32] = static_cast<char>(0xFF);
  std::string reserved = table;
  reserved[36] = 1;
  struct Case {
    const char *what;
    std::string table;
  };
  const Case cases[] = {
      {"a list of one frame", makeTable(entries, block, one)},
      {"more frames than the table holds", countBeyond},
      {"the reserved field set", reserved},
      {"the first frame not right after the magic", withFrameField(0, 0, 4)},
      {"a gap between frames in the block", withFrameField(1, 0, frames[1].blockOffset + 1)},
      {"frames overlapping in the block", withFrameField(1, 0, frames[1].blockOffset - 1)},
      {"a frame of no length", withFrameField(1, 8, 0)},
      {"the last frame past the block's end", withFrameField(last, 8, block.size())},
      {"a frame length that wraps around", withFrameField(last, 8, UINT64_MAX - 2)},
      {"the first frame not at the stream's start", withFrameField(0, 16, 1)},
      {"a gap between frames in the stream", withFrameField(2, 16, frames[2].streamOffset + 1)},
      {"a frame of no content", withFrameField(1, 24, 0)},
      {"a frame larger than a decoder window", withFrameField(last, 24, (uint64_t{1} << 27) + 1)},
      {"frames shorter than the stream", withFrameField(last, 24, frames[last].contentSize - 1)},
      {"frames longer than the stream", withFrameField(last, 24, frames[last].contentSize + 1)},
      {"frames of another stream", makeTable(fewer, block, frames)},
      {"cut inside the frames", table.substr(0, 40 + 24 * entries.size() + 32 * frames.size() - 1)},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    TableOfContents read;
    EXPECT_FALSE(readTableOfContents(bytesOf(test.table), test.table.size(), &read));
    EXPECT_FALSE(openTableOfContents(bytesOf(test.table), test.table.size(), bytesOf(block), block.size(), &read));
  }
}

}  // namespace
