// A set of paths that answers "seen before?" in constant time however many it holds: the folders
// a run has made or swept, which a large tree counts in thousands.
#pragma once

#include <cstdint>

struct PathSet {
  char16_t **entries;  // heap copies, in the order they were added
  uint32_t count;
  uint32_t capacity;   // of entries
  uint32_t *slots;     // open addressing: an entry's index + 1, or 0 for a free slot
  uint32_t slotCount;  // a power of two, at least twice count
};

// Returns true when set holds a path equal to path (letter case counts).
bool pathSetContains(const PathSet &set, const char16_t *path);

// Adds a copy of path unless set holds it already; false when memory runs out, set then unchanged.
bool addToPathSet(PathSet &set, const char16_t *path);

// Releases every copy and the set's own memory, leaving it empty.
void clearPathSet(PathSet &set);
