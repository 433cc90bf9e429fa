// Running the threads of unpacking in frames: helpers decode the needed frames, one at a time
// each; the calling thread meanwhile makes the folders, sweeps them and opens the files that lie
// in several frames, then helps write. Files are written as their bytes come out of the decoder,
// by the processors the decoders leave over and by any thread with no frame left to decode, so
// writing overlaps decoding and no thread ends long after the others.
#include "payload/parallel_extract.h"

#include <cstdlib>
#include <new>

#include "common/fatal.h"
#include "common/text.h"
#include "data/build_data.h"
#include "payload/directories.h"
#include "payload/symbolic_links.h"
#include "payload/parallel_run.h"
#include "payload/safe_entry_names.h"
#include "payload/target_paths.h"
#include "payload/target_folder.h"
#include "payload/target_lock.h"
#include "payload/unpack_progress.h"
#include "platform/platform.h"

namespace {
// The threads that only write, beside the decoders (which write too, once their frames are done).
constexpr uint32_t spareWritersMax = 1;
}  // namespace

ParallelRun run;
alignas(pageBufferAlignment) DecoderSlot slots[parallelSlotCount];

bool composeEntryPath(DecoderSlot &slot, uint32_t index) {
  uint64_t size = 0;
  uint32_t crc = 0;
  readTableEntry(run.table, index, slot.name, &size, &crc);
  // A name that would leave the target folder never becomes a path; the ordered read reports it.
  return isSafeEntryName(slot.name) && composeTargetPath(slot.path, slot.name);
}

void composeEntryTemporaryPath(DecoderSlot &slot, uint32_t index) {
  composeNumberedTemporaryPath(slot.path, index, slot.temporary);
}

void runOnThreads(void (*routine)(void *), uint32_t firstSlot, uint32_t threads) {
  ThreadHandle helpers[parallelSlotCount] = {};
  for (uint32_t i = 1; i < threads; ++i) {
    helpers[i] = startThread(routine, reinterpret_cast<void *>(uintptr_t{firstSlot + i}));
  }
  routine(reinterpret_cast<void *>(uintptr_t{firstSlot}));
  for (uint32_t i = 1; i < threads; ++i) {
    if (helpers[i] != nullptr) joinThread(helpers[i]);
  }
}

uint32_t threadsFor(uint32_t work) {
  uint32_t threads = processorCount();
  if (threads > parallelDecodersMax) threads = parallelDecodersMax;
  if (threads > work) threads = work;
  return threads == 0 ? 1 : threads;
}

namespace {

// Allocates count zeroed records without the C++ allocator, whose failure path would link the
// runtime's exception support into the image; null when memory runs out. Released with free.
template <typename T>
T *allocateRecords(uint64_t count) {
  T *records = static_cast<T *>(calloc(count == 0 ? 1 : count, sizeof(T)));
  if (records == nullptr) return nullptr;
  for (uint64_t i = 0; i < count; ++i) new (&records[i]) T();
  return records;
}

// Takes files from any frame open for writing; false when it found none to take.
bool helpWriting(DecoderSlot &slot) {
  if (run.openFrames.load() == 0) return false;
  bool helped = false;
  for (uint32_t f = 0; f < run.table.frameCount; ++f) {
    PlannedFrame &planned = run.frames[f];
    if (!planned.open.load()) continue;
    // Counted before the look at open: the decoding thread that closes the frame then waits for
    // this writer, or this writer sees it closed.
    planned.writers.fetch_add(1);
    if (planned.open.load() && writeFilesOfFrame(slot, f)) helped = true;
    planned.writers.fetch_sub(1);
  }
  return helped;
}

// Publishes how much of a frame's content is decoded, for the threads writing from it.
void reportDecoded(void *frame, uint64_t decodedBytes) {
  PlannedFrame &planned = *static_cast<PlannedFrame *>(frame);
  planned.decoded.store(decodedBytes, std::memory_order_release);
  planned.decodeSteps.fetch_add(1);
  if (planned.decodeSleepers.load() != 0) wakeWordWaiters(&planned.decodeSteps);
}

// Tells idle threads that a frame opened for writing or finished.
void signalFrameEvent() {
  run.frameEvents.fetch_add(1);
  if (run.idleSleepers.load() != 0) wakeWordWaiters(&run.frameEvents);
}

// Decodes frame f while idle threads write its files as their bytes come out, then writes the rest
// with them, and takes the buffer back once every writer is done with it.
void decodeFrame(DecoderSlot &slot, uint32_t f) {
  PlannedFrame &planned = run.frames[f];
  const TableFrame &frame = planned.frame;
  if (!prepareFrameDecoder(slot.decoder, run.contentCapacity)) {
    fail(f, FailureKind::memory, planned.firstFile, 0);
    return;
  }
  planned.content = slot.decoder.content;
  planned.decoded.store(0);
  planned.nextFile.store(planned.firstFile);
  planned.open.store(true);
  run.openFrames.fetch_add(1);
  signalFrameEvent();
  const DecodeProgress progress = {reportDecoded, &planned};
  if (decodeFrameInto(slot.decoder, run.block + frame.blockOffset, frame.blockLength, frame.contentSize,
                      run.releaseInput, &progress)) {
    writeFilesOfFrame(slot, f);
  } else {
    fail(f, FailureKind::decode, planned.firstFile, 0);
  }
  planned.open.store(false);
  run.openFrames.fetch_sub(1);
  while (planned.writers.load() != 0) pauseThread();
}

// Writes for the decoding threads until every frame is done: the preparing thread once it is
// through, the writers from the start, a decoding thread once no frame is left to take.
void helpUntilFinished(DecoderSlot &slot) {
  while (run.framesToFinish.load() != 0 && !run.stopped.load(std::memory_order_relaxed)) {
    const uint32_t event = run.frameEvents.load();
    if (helpWriting(slot)) continue;
    // Nothing to take: asleep until a frame opens or finishes.
    run.idleSleepers.fetch_add(1);
    if (run.frameEvents.load() == event && run.framesToFinish.load() != 0) waitWhileWordIs(&run.frameEvents, event);
    run.idleSleepers.fetch_sub(1);
  }
}

// The frames in each lane (the last lane may hold fewer).
uint32_t laneLength() { return (run.table.frameCount + run.lanes - 1) / run.lanes; }

void decodeFrames(void *slotIndex) {
  DecoderSlot &slot = slots[reinterpret_cast<uintptr_t>(slotIndex)];
  const uint32_t length = laneLength();
  for (;;) {
    const uint32_t take = run.next.fetch_add(1, std::memory_order_relaxed);
    if (take >= length * run.lanes || run.stopped.load(std::memory_order_relaxed)) break;
    const uint32_t f = take % run.lanes * length + take / run.lanes;
    if (f >= run.table.frameCount || !run.frames[f].needed) continue;
    decodeFrame(slot, f);
    run.framesToFinish.fetch_sub(1);
    signalFrameEvent();
  }
  helpUntilFinished(slot);
}

void writeOnly(void *slotIndex) { helpUntilFinished(slots[reinterpret_cast<uintptr_t>(slotIndex)]); }

void releaseRun() {
  for (DecoderSlot &slot : slots) releaseFrameDecoder(slot.decoder);
  free(run.files);
  free(run.frames);
  run.files = nullptr;
  run.frames = nullptr;
}

// Ends the run with the message the sequential path gives for the same failure.
[[noreturn]] void reportFailure(const Failure &failure) {
  abandonOpenFiles();
  endUnpackProgress();
  switch (failure.kind) {
    case FailureKind::writeOpen:
      composeEntryPath(slots[0], failure.entry);
      fatalWriteOpenError(slots[0].path);
    case FailureKind::unpack:
      fatalUnpackErrorWithCode(failure.code);
    case FailureKind::memory:
      fatalMemoryError();
    default:
      fatalDecodeError();
  }
}

// Decodes the needed frames on helper threads while this thread prepares the writes, then helps
// write; it decodes itself only when the system gave it no decoding helper.
void writeFiles() {
  const uint32_t needed = markNeededFrames();
  // Each decoding thread holds one frame's content: together no more than one decoder window of
  // the sequential path, unless a single frame is that large.
  uint64_t byMemory = tableFrameContentMax / run.contentCapacity;
  if (byMemory == 0) byMemory = 1;
  uint32_t decoders = needed == 0 ? 0 : threadsFor(needed);
  if (decoders > byMemory) decoders = static_cast<uint32_t>(byMemory);
  uint32_t widestSpread = 0;
  for (uint32_t i = 0; i < run.table.count; ++i) {
    const PlannedFile &file = run.files[i];
    if (file.write && file.size > 0 && file.lastFrame - file.firstFrame + 1 > widestSpread) {
      widestSpread = file.lastFrame - file.firstFrame + 1;
    }
  }
  run.lanes = decoders > 1 && widestSpread >= decoders ? decoders : 1;
  run.next.store(0);
  run.prepared.store(0);
  run.openFrames.store(0);
  run.framesToFinish.store(needed);
  run.preparationFailure = Failure{};
  run.preparationFailureLocked.store(false);
  // A processor left over by the decoders writes files as their bytes come out; it holds no buffer.
  // One such writer, not all of them: threads that create files side by side wait on each other's
  // folder and inode locks in the kernel, and beyond one more writer a first start got slower (npm
  // tree, 2 frames, 15 processors: 227 ms with one, 538 ms with six; benchmark payload 64 against
  // 84 ms).
  uint32_t writers = 0;
  if (decoders > 0 && processorCount() > decoders + 1) writers = spareWritersMax;
  if (writers > parallelSlotCount - 1 - decoders) writers = parallelSlotCount - 1 - decoders;
  ThreadHandle helpers[parallelSlotCount] = {};
  uint32_t started = 0;
  for (uint32_t i = 1; i <= decoders; ++i) {
    helpers[i] = startThread(decodeFrames, reinterpret_cast<void *>(uintptr_t{i}));
    if (helpers[i] != nullptr) ++started;
  }
  for (uint32_t i = decoders + 1; i <= decoders + writers; ++i) {
    helpers[i] = startThread(writeOnly, reinterpret_cast<void *>(uintptr_t{i}));
  }
  prepareWrites();
  if (started == 0) {
    decodeFrames(reinterpret_cast<void *>(uintptr_t{0}));
  } else {
    helpUntilFinished(slots[0]);
  }
  for (uint32_t i = 1; i <= decoders + writers; ++i) {
    if (helpers[i] != nullptr) joinThread(helpers[i]);
  }
  // The earliest file's failure, as reading the stream in order would have met it first.
  const Failure *earliest = run.preparationFailure.kind != FailureKind::none ? &run.preparationFailure : nullptr;
  for (uint32_t f = 0; f < run.table.frameCount; ++f) {
    const Failure &failure = run.frames[f].failure;
    if (failure.kind != FailureKind::none && (earliest == nullptr || failure.entry < earliest->entry)) earliest = &failure;
  }
  if (earliest != nullptr) reportFailure(*earliest);
}

// The unpacking of both entry points; releaseInput: the block lies in the image's pages.
bool extractFrames(const unsigned char *table, uint64_t tableLength, const unsigned char *block,
                   uint64_t blockLength, bool releaseInput) {
  if (!openTableOfContents(table, tableLength, block, blockLength, &run.table) || run.table.frameCount == 0) {
    return false;
  }
  run.block = block;
  run.releaseInput = releaseInput;
  run.contentCapacity = 0;
  run.stopped.store(false);
  run.files = allocateRecords<PlannedFile>(run.table.count);
  run.frames = allocateRecords<PlannedFrame>(run.table.frameCount);
  if (run.files == nullptr || run.frames == nullptr || !planFiles()) {
    releaseRun();
    childProgramPath[0] = 0;
    return false;
  }
  // A folder that was missing when it was checked holds nothing to measure yet.
  const bool folderWasMissing = !isTargetDirectoryAnchored();
  uint32_t first = folderWasMissing ? 0 : findFilesToWrite();
  run.measureWhilePreparing = false;
  if (first < run.table.count) {
    // A folder made now is checked and anchored before anything is written into it.
    createTrustedTargetDirectory();
    composeEntryPath(slots[0], first);
    createParentDirectories(slots[0].path);
    // On a first start the folder's lock is taken once the folder exists; another launcher may
    // have written files while this one waited for it.
    const bool lockedNow = lockCreatedTargetDirectory();
    const PlannedFile &main = run.files[0];
    if (folderWasMissing && !existingEntryMatches(slots[0].path, main.size, main.crc, main.link)) {
      // The first file still missing: nobody completed the folder meanwhile. Every file is then
      // measured once, by the thread that prepares the writes, while the frames decode.
      for (uint32_t i = 0; i < run.table.count; ++i) run.files[i].write = true;
      run.measureWhilePreparing = true;
    } else if (lockedNow || folderWasMissing) {
      first = findFilesToWrite();
    }
  }
  if (first < run.table.count) {
    writeFiles();
  } else {
    for (uint32_t i = 0; i < run.table.count; ++i) addUnpackProgress(run.files[i].size);
  }
  releaseRun();
  return true;
}

}  // namespace

bool extractEntriesInParallelOver(const unsigned char *table, uint64_t tableLength, const unsigned char *block,
                                  uint64_t blockLength) {
  return extractFrames(table, tableLength, block, blockLength, false);
}

bool extractEntriesInParallel() {
  return extractFrames(attachedTableOfContents, attachedTableLength, attachedDataBlock, attachedDataLength, true);
}
