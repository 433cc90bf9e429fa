#include "payload/path_set.h"

#include <cstdlib>

#include "common/text.h"

namespace {

// FNV-1a over the units: paths of one tree share long prefixes, which it mixes well enough.
uint32_t hashPath(const char16_t *path) {
  uint32_t hash = 2166136261u;
  for (; *path != 0; ++path) hash = (hash ^ *path) * 16777619u;
  return hash;
}

// The slot that holds path, or the free slot where it would go.
uint32_t findSlot(const PathSet &set, const char16_t *path, uint32_t hash) {
  const uint32_t mask = set.slotCount - 1;
  for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
    const uint32_t held = set.slots[at];
    if (held == 0 || textsEqual(set.entries[held - 1], path)) return at;
  }
}

// Doubles the slots and places every entry again; false when memory runs out.
bool growSlots(PathSet &set) {
  const uint32_t grown = set.slotCount == 0 ? 64 : set.slotCount * 2;
  if (grown < set.slotCount) return false;
  uint32_t *slots = static_cast<uint32_t *>(calloc(grown, sizeof(uint32_t)));
  if (slots == nullptr) return false;
  free(set.slots);
  set.slots = slots;
  set.slotCount = grown;
  for (uint32_t i = 0; i < set.count; ++i) set.slots[findSlot(set, set.entries[i], hashPath(set.entries[i]))] = i + 1;
  return true;
}

bool growEntries(PathSet &set) {
  const uint32_t grown = set.capacity == 0 ? 32 : set.capacity * 2;
  if (grown < set.capacity) return false;
  char16_t **entries = static_cast<char16_t **>(realloc(set.entries, grown * sizeof(char16_t *)));
  if (entries == nullptr) return false;
  set.entries = entries;
  set.capacity = grown;
  return true;
}

}  // namespace

bool pathSetContains(const PathSet &set, const char16_t *path) {
  if (set.count == 0) return false;
  return set.slots[findSlot(set, path, hashPath(path))] != 0;
}

bool addToPathSet(PathSet &set, const char16_t *path) {
  if (pathSetContains(set, path)) return true;
  // At most half the slots in use keeps the probes short.
  if ((set.count + 1) * 2 > set.slotCount && !growSlots(set)) return false;
  if (set.count == set.capacity && !growEntries(set)) return false;
  const uint64_t units = textLength(path) + 1;
  char16_t *copy = static_cast<char16_t *>(malloc(units * sizeof(char16_t)));
  if (copy == nullptr) return false;
  for (uint64_t i = 0; i < units; ++i) copy[i] = path[i];
  set.slots[findSlot(set, path, hashPath(path))] = set.count + 1;
  set.entries[set.count++] = copy;
  return true;
}

void clearPathSet(PathSet &set) {
  for (uint32_t i = 0; i < set.count; ++i) free(set.entries[i]);
  free(set.entries);
  free(set.slots);
  set = PathSet{};
}
