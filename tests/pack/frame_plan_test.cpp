// Where the packer puts records and cuts frames: copies of a file follow each other and share a
// frame, the main program stays first, and frames stay within their bounds.
#include <gtest/gtest.h>

#include "pack.h"
#include "payload/parallel_extract.h"
#include "payload/table_of_contents.h"

namespace {

// Builds packer entries from nothing but a name, a size and a CRC and feeds them to the grouping
// and frame planning functions, so no file is read or packed. The first test compares the
// resulting order of names, the second the stream offsets at which frames end. Expected offsets
// are computed with the packer's own length functions, so they follow the record layout. The
// display name is narrowed unit by unit, which suits the ASCII names used here.
PackEntry entry(const std::u16string &name, uint64_t size, uint32_t crc) {
  PackEntry made;
  made.name = name;
  made.displayName = std::string(name.begin(), name.end());
  made.size = size;
  made.crc = crc;
  return made;
}

uint64_t recordLength(const PackEntry &made) { return recordStreamLength(made.name.size(), made.size); }

std::vector<std::u16string> namesOf(const std::vector<PackEntry> &entries) {
  std::vector<std::u16string> names;
  for (const PackEntry &made : entries) names.push_back(made.name);
  return names;
}

TEST(FramePlan, CopiesFollowTheFirstAndTheMainProgramStaysFirst) {
  struct Case {
    const char *what;
    std::vector<PackEntry> entries;
    std::vector<std::u16string> order;
  };
  const std::vector<Case> cases = {
      {"a later copy moves next to the first",
       {entry(u"main", 10, 1), entry(u"a", 5000, 7), entry(u"b", 6000, 8), entry(u"c", 5000, 7)},
       {u"main", u"a", u"c", u"b"}},
      {"a copy of the main program follows it, the main program first",
       {entry(u"main", 9000, 3), entry(u"a", 100, 4), entry(u"z", 9000, 3)},
       {u"main", u"z", u"a"}},
      {"copies of exactly 4 KiB are kept together",
       {entry(u"main", 10, 1), entry(u"a", 4096, 7), entry(u"b", 10, 2), entry(u"c", 4096, 7)},
       {u"main", u"a", u"c", u"b"}},
      {"small equal files keep their places",
       {entry(u"main", 10, 1), entry(u"a", 4095, 7), entry(u"b", 10, 2), entry(u"c", 4095, 7)},
       {u"main", u"a", u"b", u"c"}},
      {"same size, another CRC: no copy",
       {entry(u"main", 10, 1), entry(u"a", 5000, 7), entry(u"b", 10, 2), entry(u"c", 5000, 9)},
       {u"main", u"a", u"b", u"c"}},
      {"three copies and two groups keep the order of their first members",
       {entry(u"main", 10, 1), entry(u"a", 5000, 7), entry(u"b", 8000, 5), entry(u"c", 5000, 7),
        entry(u"d", 8000, 5), entry(u"e", 5000, 7)},
       {u"main", u"a", u"c", u"e", u"b", u"d"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PackEntry> entries = c.entries;
    groupIdenticalEntries(&entries);
    EXPECT_EQ(namesOf(entries), c.order);
  }
}

TEST(FramePlan, CutsAreEqualExceptAroundRunsOfCopies) {
  const PackEntry main = entry(u"main", 1000, 1);
  const PackEntry copyA = entry(u"a", 30000, 7);
  const PackEntry copyB = entry(u"b", 30000, 7);
  const PackEntry other = entry(u"x", 30000, 9);
  const PackEntry tail = entry(u"z", 90000, 4);
  const PackEntry bigA = entry(u"big-a", uint64_t{70} << 20, 5);
  const PackEntry bigB = entry(u"big-b", uint64_t{70} << 20, 5);
  struct Case {
    const char *what;
    std::vector<PackEntry> entries;
    uint64_t frameSize;
    // A case with frame size 0 must list its ends, because the check for equal frames divides by
    // the frame size.
    std::vector<uint64_t> ends;  // empty: equal frames of at most frameSize
  };
  std::vector<PackEntry> copies = {main, copyA, copyB, tail};
  const uint64_t runBegin = recordLength(main);
  // Both copies count from the end of the main record, so the run covers roughly offsets 1,000 to
  // 61,000.
  const uint64_t runEnd = runBegin + recordLength(copyA) + recordLength(copyB);
  const uint64_t stream = streamSizeOf(copies);
  const std::vector<Case> cases = {
      {"frame size 0: one frame", copies, 0, {stream}},
      {"a stream no longer than a frame: one frame", copies, stream, {stream}},
      {"no copies: equal frames", {main, copyA, other, tail}, 40000, {}},
      // Equal cuts would fall at about 50,500 and 101,000: the first inside the run of copies, nearer
      // its end, so it moves there.
      {"a cut inside a run moves to its nearer end", copies, 60000, {runEnd, stream / 3 * 2 + 1, stream}},
      {"a run longer than a frame stays whole, up to the largest frame", {main, copyA, copyB}, 20000,
       {runBegin, runEnd, runEnd + 2}},
      {"a run longer than the largest frame is cut inside", {main, bigA, bigB}, uint64_t{64} << 20, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint64_t> ends = planFrameEnds(c.entries, c.frameSize);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back(), streamSizeOf(c.entries));
    uint64_t previous = 0;
    for (uint64_t end : ends) {
      // Ends must strictly rise, which rules out an empty frame, also when two cuts move to the
      // same end of a run.
      EXPECT_GT(end, previous);
      EXPECT_LE(end - previous, maxFrameSize);
      previous = end;
    }
    if (!c.ends.empty()) {
      EXPECT_EQ(ends, c.ends);
    } else {
      // Rounded up: about 151,000 bytes in frames of at most 40,000 give 4 frames, and 140 MiB in
      // frames of 64 MiB give 3.
      const uint64_t count = (streamSizeOf(c.entries) + c.frameSize - 1) / c.frameSize;
      ASSERT_EQ(ends.size(), count);
      uint64_t start = 0;
      for (uint64_t end : ends) {
        EXPECT_LE(end - start, c.frameSize);
        // The added 1 lets a frame be one byte shorter than the whole quotient, the slack that
        // rounding of the cuts may need.
        EXPECT_GE(end - start + 1, streamSizeOf(c.entries) / count);
        start = end;
      }
    }
  }
}

// A frame longer than a share is cut where it holds a large file (not a copy) into equal frames
// of at most a share, the short pieces beside it going with its first and last frames; what lies
// between large files, and frames no longer than a share, stay as they are.
TEST(FramePlan, LargeFilesAreSplitIntoFramesOfAShare) {
  const uint64_t share = 1000;
  // Records: main 0-32, big 32-5052, then small 5052-5676, smaller 5676-6604, other 6604-9628;
  // the end record's 2 bytes last.
  const PackEntry main = entry(u"main", 10, 1);
  const PackEntry big = entry(u"big", 5000, 2);
  const PackEntry small = entry(u"small", 600, 4);
  const PackEntry smaller = entry(u"smaller", 900, 5);
  const PackEntry other = entry(u"other", 3000, 3);
  const PackEntry bigCopy = entry(u"big-copy", 5000, 2);
  ASSERT_EQ(streamSizeOf({main, big}), 5054u);
  ASSERT_EQ(streamSizeOf({main, big, small, smaller, other}), 9630u);
  struct Case {
    const char *what;
    std::vector<PackEntry> entries;
    std::vector<uint64_t> ends;
    std::vector<uint64_t> split;
  };
  const std::vector<Case> cases = {
      {"frames within a share stay", {main, big}, {800, 1600, 2400, 3200, 4000, 4800, 5054},
       {800, 1600, 2400, 3200, 4000, 4800, 5054}},
      {"one frame: six equal ones, the main program in the first, the end record in the last", {main, big}, {5054},
       {843, 1686, 2528, 3370, 4212, 5054}},
      {"a cut inside the file stays, each side split alone", {main, big}, {2500, 5054},
       {834, 1667, 2500, 3352, 4203, 5054}},
      {"files between two large ones stay together, a frame longer than a share",
       {main, big, small, smaller, other}, {9630},
       {842, 1684, 2526, 3368, 4210, 5052, 6604, 7361, 8118, 8874, 9630}},
      {"copies keep their frame", {main, big, bigCopy}, {10084}, {10084}},
      {"files below a share are never cut", {main, small, smaller, small}, {2210}, {2210}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.ends.back(), streamSizeOf(c.entries));
    EXPECT_EQ(splitLargeFileFrames(c.entries, c.ends, share), c.split);
  }
}

// Without --frame-size, the sizes tried reach down to a frame for each of a launcher's decoders
// wherever the stream is worth cutting: frames of a mebibyte or more, or of 256 files or more on
// average; never above the largest frame.
TEST(FramePlan, CandidateSizesReachAFrameForEachDecoder) {
  const uint64_t mib = uint64_t{1} << 20;
  const struct {
    uint64_t stream;
    uint64_t files;
    size_t perDecoderFrames;  // the most frames some size gives, where it is a frame per decoder
    uint64_t smallest;        // no size below this
  } cases[] = {
      {300 * 1024, 1, 1, maxFrameSize},
      {300 * 1024, 2047, 4, 300 * 1024 / 4},  // 255 files a frame in eight: four frames
      {300 * 1024, 2048, 8, 300 * 1024 / 8},
      {2 * mib, 10000, 8, 2 * mib / 8},
      {3 * mib, 600, 2, 3 * mib / 2},
      {5 * mib, 1, 4, mib},
      {49 * mib, 1, 8, mib},
      {99 * mib, 57, 8, mib},
      {1024 * mib, 1, 8, mib},
      {4096 * mib, 100000, 32, mib},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.stream << " bytes, " << c.files << " files");
    const std::vector<uint64_t> sizes = candidateFrameSizes(c.stream, c.files);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), maxFrameSize);
    for (size_t i = 1; i < sizes.size(); ++i) EXPECT_LT(sizes[i], sizes[i - 1]) << "largest first, each once";
    EXPECT_GE(sizes.back(), std::min(c.smallest, uint64_t{4} * mib));
    // The most frames some size cuts the stream into: a frame per decoder where that pays, and
    // never more than a frame of 4 MiB allows.
    const PackEntry main = entry(u"app", c.stream - recordStreamLength(3, 0) - 2, 1);
    size_t most = 0;
    for (uint64_t size : sizes) most = std::max(most, planFrameEnds({main}, size).size());
    EXPECT_EQ(most, std::max<uint64_t>(c.perDecoderFrames, (c.stream + 4 * mib - 1) / (4 * mib)));
  }
}

// Of the plans whose trial block is within the allowance, the fewest frames that still give
// every decoder one are taken, else the most frames.
TEST(FramePlan, TakesTheFewestFramesThatFeedEveryDecoderWithinTheAllowance) {
  const struct {
    const char *what;
    std::vector<size_t> counts;
    std::vector<uint64_t> sizes;
    size_t chosen;
  } cases[] = {
      {"one plan", {1}, {1000}, 0},
      {"eight frames within", {1, 2, 4, 8, 13}, {1000, 1005, 1010, 1020, 1024}, 3},
      {"eight frames too large: the most within", {1, 3, 5, 8}, {1000, 1010, 1020, 1100}, 2},
      {"eight frames too large, thirteen within", {1, 3, 8, 13}, {1000, 1010, 1030, 1020}, 3},
      {"at the allowance is within", {1, 8}, {1000, 1025}, 1},
      {"a unit above it is not", {1, 8}, {1000, 1026}, 0},
      {"fewer frames cost more: still the first that feeds every decoder", {1, 8, 10}, {1000, 1020, 1001}, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(chooseFramePlan(c.counts, c.sizes, 0.025), c.chosen) << c.what;
  }
}

}  // namespace
