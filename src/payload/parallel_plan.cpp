// Planning files over frames: where each file's content lies in the stream and in which frames,
// and which files differ from those on disk.
#include "common/text.h"
#include "payload/symbolic_links.h"
#include "payload/parallel_run.h"
#include "payload/safe_entry_names.h"
#include "payload/target_paths.h"
#include "payload/unpack_progress.h"

bool planFiles() {
  const uint32_t frameCount = run.table.frameCount;
  for (uint32_t f = 0; f < frameCount; ++f) {
    PlannedFrame &planned = run.frames[f];
    readTableFrame(run.table, f, &planned.frame);
    planned.firstFile = UINT32_MAX;
    if (planned.frame.contentSize > run.contentCapacity) run.contentCapacity = planned.frame.contentSize;
  }
  uint64_t streamAt = 0;
  uint32_t frame = 0;
  for (uint32_t i = 0; i < run.table.count; ++i) {
    PlannedFile &file = run.files[i];
    uint64_t size = 0;
    readTableEntry(run.table, i, slots[0].name, &size, &file.crc);
    // A name that would leave the target folder never becomes a path; the ordered read reports it.
    if (!isSafeEntryName(slots[0].name) || !composeTargetPath(slots[0].path, slots[0].name)) return false;
    if (i == 0) copyText(childProgramPath, pathCapacity, slots[0].path);
    file.size = size;
    file.contentOffset = streamAt + recordStreamLength(textLength(slots[0].name), 0);
    streamAt = file.contentOffset + size;
    // The table reader made sure the frames cover the whole stream.
    while (run.frames[frame].frame.streamOffset + run.frames[frame].frame.contentSize <= file.contentOffset &&
           frame + 1 < frameCount) {
      ++frame;
    }
    file.firstFrame = frame;
    uint32_t last = frame;
    while (run.frames[last].frame.streamOffset + run.frames[last].frame.contentSize < file.contentOffset + size) ++last;
    file.lastFrame = last;
    file.link = isTableEntryLink(run.table, i);
    // A link is made from its whole text at once, which one frame must hold.
    if (file.link && last != frame) return false;
    if (size == 0) continue;
    for (uint32_t f = frame; f <= last; ++f) {
      if (run.frames[f].firstFile == UINT32_MAX) run.frames[f].firstFile = i;
    }
  }
  return true;
}

static void measureFiles(void *slotIndex) {
  DecoderSlot &slot = slots[reinterpret_cast<uintptr_t>(slotIndex)];
  for (;;) {
    const uint32_t index = run.next.fetch_add(1, std::memory_order_relaxed);
    if (index >= run.table.count) return;
    PlannedFile &file = run.files[index];
    composeEntryPath(slot, index);
    file.write = !existingEntryMatches(slot.path, file.size, file.crc, file.link);
  }
}

uint32_t findFilesToWrite() {
  run.next.store(0);
  runOnThreads(measureFiles, 0, threadsFor(run.table.count));
  for (uint32_t i = 0; i < run.table.count; ++i) {
    if (run.files[i].write) return i;
  }
  return run.table.count;
}

uint32_t markNeededFrames() {
  uint32_t needed = 0;
  for (uint32_t i = 0; i < run.table.count; ++i) {
    const PlannedFile &file = run.files[i];
    if (!file.write) {
      // A file found in place counts as done, as the ordered read counts it.
      addUnpackProgress(file.size);
      continue;
    }
    if (file.size == 0) continue;
    for (uint32_t f = file.firstFrame; f <= file.lastFrame; ++f) {
      if (!run.frames[f].needed) ++needed;
      run.frames[f].needed = true;
    }
  }
  return needed;
}
