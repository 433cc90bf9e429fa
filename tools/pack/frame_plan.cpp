// Where the records go and where the stream is cut into frames. A frame starts without the history
// of the ones before it, so a copy of a file costs almost nothing when it follows the original in
// the same frame and its full compressed size when a cut separates them.
#include <algorithm>
#include <map>
#include <utility>

#include "pack.h"
#include "payload/parallel_extract.h"
#include "payload/table_of_contents.h"

namespace {

// The smallest frame a stream is cut into for its decoders: below it a frame decodes in about a
// millisecond, less than a thread costs to start.
constexpr uint64_t smallestDecoderFrame = uint64_t{1} << 20;
// The fewest files a frame of a smaller stream is cut for: creating a file costs a first start
// some 25 microseconds, so 256 of them outweigh a thread's start many times over (10,000 files of
// 200 bytes: 348 ms in one frame, 163 ms in two, 125 ms in four, 110 ms in eight).
constexpr uint64_t filesWorthAFrame = 256;

bool isGrouped(const PackEntry &entry) { return entry.size >= minGroupedSize; }

bool sameContent(const PackEntry &a, const PackEntry &b) {
  return isGrouped(a) && a.size == b.size && a.crc == b.crc;
}

// A run of identical files next to each other: where it begins and ends in the stream.
struct Run {
  uint64_t begin;
  uint64_t end;
};

std::vector<Run> runsOfCopies(const std::vector<PackEntry> &entries) {
  std::vector<Run> runs;
  uint64_t at = 0;
  for (size_t i = 0; i < entries.size();) {
    size_t last = i;
    uint64_t end = at + recordStreamLength(entries[i].name.size(), entries[i].size);
    while (last + 1 < entries.size() && sameContent(entries[i], entries[last + 1])) {
      ++last;
      end += recordStreamLength(entries[last].name.size(), entries[last].size);
    }
    if (last > i) runs.push_back(Run{at, end});
    at = end;
    i = last + 1;
  }
  return runs;
}

// The records (header and content) of the files of at least share bytes that are no copy of a
// neighbour: a copy costs little only in its original's frame, so its frame is never cut smaller.
std::vector<Run> largeFileRecords(const std::vector<PackEntry> &entries, uint64_t share) {
  std::vector<Run> records;
  uint64_t at = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint64_t length = recordStreamLength(entries[i].name.size(), entries[i].size);
    const bool copy = (i > 0 && sameContent(entries[i - 1], entries[i])) ||
                      (i + 1 < entries.size() && sameContent(entries[i], entries[i + 1]));
    if (entries[i].size >= share && !copy) records.push_back(Run{at, at + length});
    at += length;
  }
  return records;
}

// Cuts begin to end into as few equal frames as keep each within share bytes (the first ones a
// byte longer when the length does not divide evenly).
void addEqualCuts(std::vector<uint64_t> *ends, uint64_t begin, uint64_t end, uint64_t share) {
  const uint64_t length = end - begin;
  const uint64_t count = (length + share - 1) / share;
  for (uint64_t k = 1; k <= count; ++k) ends->push_back(begin + length / count * k + std::min(k, length % count));
}

}  // namespace

std::vector<uint64_t> splitLargeFileFrames(const std::vector<PackEntry> &entries, const std::vector<uint64_t> &ends,
                                           uint64_t share) {
  const std::vector<Run> large = largeFileRecords(entries, share);
  std::vector<uint64_t> split;
  uint64_t begin = 0;
  size_t next = 0;
  for (uint64_t end : ends) {
    if (end - begin <= share) {
      split.push_back(end);
      begin = end;
      continue;
    }
    // Where the frame being formed begins, and how far the frame's content is placed.
    uint64_t from = begin;
    for (uint64_t at = begin; at < end;) {
      while (next < large.size() && large[next].end <= at) ++next;
      if (next < large.size() && large[next].begin <= at) {
        uint64_t stop = std::min(end, large[next].end);
        // A short rest of the frame with no large file in it goes with the large file's last frame.
        if (end - stop < share && (next + 1 == large.size() || large[next + 1].begin >= end)) stop = end;
        addEqualCuts(&split, from, stop, share);
        from = at = stop;
        continue;
      }
      const uint64_t stop = next < large.size() ? std::min(end, large[next].begin) : end;
      // What lies between large files stays whole: a frame of its own, or, when shorter than a
      // share, the start of the large file's first frame after it.
      at = stop;
      if (stop < end && stop - from < share) continue;
      split.push_back(stop);
      from = stop;
    }
    begin = end;
  }
  return split;
}

uint64_t streamSizeOf(const std::vector<PackEntry> &entries) {
  uint64_t size = 2;
  for (const PackEntry &entry : entries) size += recordStreamLength(entry.name.size(), entry.size);
  return size;
}

void groupIdenticalEntries(std::vector<PackEntry> *entries) {
  // CRC and size stand for the content here: two files that only share them merely sit together.
  std::map<std::pair<uint64_t, uint32_t>, size_t> groupOf;
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < entries->size(); ++i) {
    const PackEntry &entry = (*entries)[i];
    if (isGrouped(entry)) {
      const auto found = groupOf.emplace(std::make_pair(entry.size, entry.crc), groups.size());
      if (!found.second) {
        groups[found.first->second].push_back(i);
        continue;
      }
    }
    groups.push_back({i});
  }
  std::vector<PackEntry> ordered;
  ordered.reserve(entries->size());
  for (const std::vector<size_t> &group : groups) {
    for (size_t index : group) ordered.push_back(std::move((*entries)[index]));
  }
  entries->swap(ordered);
}

std::vector<uint64_t> planFrameEnds(const std::vector<PackEntry> &entries, uint64_t frameSize) {
  const uint64_t streamSize = streamSizeOf(entries);
  if (frameSize == 0 || streamSize <= frameSize) return {streamSize};
  const uint64_t count = (streamSize + frameSize - 1) / frameSize;
  const std::vector<Run> runs = runsOfCopies(entries);
  std::vector<uint64_t> ends;
  uint64_t previous = 0;
  size_t run = 0;
  // Equal frames (the first ones a byte longer when the stream does not divide evenly), so the
  // last frame is never a small remainder.
  const auto equalCut = [&](uint64_t k) {
    return streamSize / count * k + (k < streamSize % count ? k : streamSize % count);
  };
  for (uint64_t k = 1; k < count; ++k) {
    uint64_t cut = equalCut(k);
    while (run < runs.size() && runs[run].end <= cut) ++run;
    // A run that no frame can hold is cut as any content.
    if (run < runs.size() && runs[run].begin < cut && runs[run].end - runs[run].begin <= maxFrameSize) {
      // Inside a run of copies: to its nearer end that keeps frames whole and within bounds.
      const Run &copies = runs[run];
      const bool beginFits = copies.begin > previous && equalCut(k + 1) - copies.begin <= maxFrameSize;
      const bool endFits = copies.end - previous <= maxFrameSize && copies.end < streamSize;
      if (beginFits && (!endFits || cut - copies.begin <= copies.end - cut)) {
        cut = copies.begin;
      } else if (endFits) {
        cut = copies.end;
      }
    }
    if (cut <= previous) continue;
    ends.push_back(cut);
    previous = cut;
  }
  ends.push_back(streamSize);
  return ends;
}

std::vector<uint64_t> candidateFrameSizes(uint64_t streamLength, uint64_t fileCount) {
  std::vector<uint64_t> sizes;
  for (uint64_t mebibytes : {128, 64, 48, 32, 24, 16, 12, 8, 6, 4}) sizes.push_back(mebibytes << 20);
  // A frame for each decoder, or for half or a quarter of them: the cuts that keep the decoders of
  // a first start busy, taken where a frame would decode for longer than a thread takes to start
  // or hold enough files that writing them on threads of their own pays.
  for (uint64_t frames = parallelDecodersMax; frames >= 2; frames /= 2) {
    const uint64_t share = (streamLength + frames - 1) / frames;
    const bool worthIt = share >= smallestDecoderFrame || fileCount / frames >= filesWorthAFrame;
    if (worthIt && share <= maxFrameSize) sizes.push_back(share);
  }
  std::sort(sizes.begin(), sizes.end(), [](uint64_t a, uint64_t b) { return a > b; });
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

size_t chooseFramePlan(const std::vector<size_t> &frameCounts, const std::vector<uint64_t> &trialSizes, double allowance) {
  size_t most = 0;
  size_t enough = frameCounts.size();
  for (size_t k = 0; k < frameCounts.size(); ++k) {
    if (static_cast<double>(trialSizes[k]) > static_cast<double>(trialSizes[0]) * (1.0 + allowance)) continue;
    if (frameCounts[k] > frameCounts[most]) most = k;
    // More frames than decoders only cost compression.
    if (frameCounts[k] >= parallelDecodersMax && (enough == frameCounts.size() || frameCounts[k] < frameCounts[enough])) {
      enough = k;
    }
  }
  return enough < frameCounts.size() ? enough : most;
}
