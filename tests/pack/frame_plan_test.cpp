// Where the packer puts records and cuts frames: copies of a file follow each other and share a
// frame, the main program stays first, and frames stay within their bounds.
#include <gtest/gtest.h>

#include "pack.h"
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
  // The sizes 4095 and 5000 lie on either side of the size from which equal files are grouped.
  // With a and c of one kind, b and d of another and e like a, the order becomes a, c, e, b, d:
  // groups stand in the order of their first members.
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
    // Grouping reorders the vector in place, so it works on a copy of the constant case.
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

}  // namespace
