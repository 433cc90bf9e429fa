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

// The limits themselves are sound: a frame of exactly a decoder window's content is read.
TEST_F(TableFrames, AFrameOfExactlyADecoderWindowIsRead) {
  // The reader looks at the block's length alone, so a table can describe a large stream that no
  // test needs to compress; the entries' sizes are set to match the frames.
  const std::string largeBlock(4096, 'b');
  for (const bool largeLast : {false, true}) {
    SCOPED_TRACE(largeLast ? "the last frame" : "the first frame");
    const uint64_t small = 1000;
    const std::vector<TestFrame> listed = {
        TestFrame{3, 100, 0, largeLast ? small : tableFrameContentMax},
        TestFrame{103, 100, largeLast ? small : tableFrameContentMax, largeLast ? tableFrameContentMax : small},
    };
    const std::vector<TestEntry> one = {{u"main.exe", "", {}}};
    std::string sized = makeTable(one, largeBlock, listed);
    const uint64_t size = tableFrameContentMax + small - 2 - recordStreamLength(8, 0);
    for (unsigned i = 0; i < 8; ++i) sized[40 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    TableOfContents read;
    ASSERT_TRUE(readTableOfContents(bytesOf(sized), sized.size(), &read));
    EXPECT_EQ(read.frameCount, 2u);
  }
}

// Names follow the frame list: a name offset that points into it is refused, though the bytes
// there would read as a name.
TEST_F(TableFrames, ANameThatBeginsInsideTheFrameListIsRefused) {
  // A name of one unit: the first frame's block offset, 3, reads as that unit and its terminator.
  const std::vector<TestEntry> named = {{u"\x03", std::string(10000, 'x'), {}}};
  std::vector<TestFrame> namedFrames;
  const std::string namedBlock = makeBlock(compressFrames(makeEntryStream(named), 4096, &namedFrames));
  ASSERT_GE(namedFrames.size(), 2u);
  ASSERT_EQ(namedFrames[0].blockOffset, 3u);
  const std::string sound = makeTable(named, namedBlock, namedFrames);
  TableOfContents read;
  ASSERT_TRUE(readTableOfContents(bytesOf(sound), sound.size(), &read)) << "the table as written";
  for (const uint32_t offset : {40u + 24u, 40u + 24u + 32u * 1u}) {
    SCOPED_TRACE("name at " + std::to_string(offset));
    std::string inside = sound;
    for (unsigned i = 0; i < 4; ++i) inside[40 + 12 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
    EXPECT_FALSE(readTableOfContents(bytesOf(inside), inside.size(), &read));
  }
}

}  // namespace
