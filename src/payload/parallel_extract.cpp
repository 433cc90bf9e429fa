#include "payload/parallel_extract.h"


#include <atomic>
#include <cstdlib>
#include <new>

#include "common/crc32.h"
#include "common/fatal.h"
#include "common/run_paths.h"
#include "common/text.h"
#include "data/build_data.h"
#include "payload/directories.h"
#include "payload/extract.h"
#include "payload/frame_decoder.h"
#include "payload/safe_entry_names.h"
#include "payload/table_of_contents.h"
#include "payload/target_folder.h"
#include "payload/target_lock.h"
#include "payload/temporary_files.h"
#include "payload/unpack_progress.h"
#include "platform/platform.h"

namespace {

// A file that needs writing and lies in several frames is written piece by piece, by whichever
// threads decode those frames, through one handle opened before decoding starts; the thread that
// writes its last piece checks and places it.
struct PlannedFile {
  uint64_t contentOffset;  // where its content begins in the entry stream
  uint64_t size;
  uint32_t crc;  // as stored
  uint32_t firstFrame;
  uint32_t lastFrame;
  bool write;    // it differs from the file on disk
  bool inPlace;  // written under its own name: the system took no temporary name
  FileHandle output;
  std::atomic<uint32_t> piecesLeft;
};

enum class FailureKind : uint8_t { none, decode, writeOpen, unpack, memory };

struct Failure {
  FailureKind kind;
  uint32_t entry;  // writeOpen: the file that could not be opened or placed
  uint32_t code;   // unpack: the system's error
};

struct PlannedFrame {
  TableFrame frame;
  bool needed;         // some file with content in it needs writing
  uint32_t firstFile;  // the first file with content in it
  // The CRC-32 of its piece of the file begun in an earlier frame, and of its piece of the file
  // that goes on into a later one.
  uint32_t headCrc;
  uint32_t tailCrc;
  Failure failure;  // the first thing that failed while this frame was handled
};

// Allocates count zeroed records without the C++ allocator, whose failure path would link the
// runtime's exception support into the image; null when memory runs out. Released with free.
template <typename T>
T *allocateRecords(uint64_t count) {
  T *records = static_cast<T *>(calloc(count == 0 ? 1 : count, sizeof(T)));
  if (records == nullptr) return nullptr;
  for (uint64_t i = 0; i < count; ++i) new (&records[i]) T();
  return records;
}

// What each thread works with; slot 0 is the calling thread's.
struct DecoderSlot {
  FrameDecoder decoder;  // holds one frame's content at a time
  char16_t name[entryNameCapacity];
  char16_t path[pathCapacity];
  char16_t temporary[temporaryPathCapacity];
};

struct ParallelRun {
  TableOfContents table;
  const unsigned char *block;
  bool releaseInput;
  PlannedFile *files;
  PlannedFrame *frames;
  uint64_t contentCapacity;  // the largest frame's content
  std::atomic<uint32_t> next;
  std::atomic<bool> stopped;
};

ParallelRun run;
DecoderSlot slots[parallelDecodersMax];

// Each name of the block passes here before any path is composed from it.
bool composeEntryPath(DecoderSlot &slot, uint32_t index) {
  uint64_t size = 0;
  uint32_t crc = 0;
  readTableEntry(run.table, index, slot.name, &size, &crc);
  // A name that would leave the target folder never becomes a path; the ordered read reports it.
  return isSafeEntryName(slot.name) && composeTargetPath(slot.path, slot.name);
}

// The temporary name of file index: numbered, as several files of a folder are written at once.
void composeEntryTemporaryPath(DecoderSlot &slot, uint32_t index) {
  composeNumberedTemporaryPath(slot.path, index, slot.temporary);
}

// Runs routine(slot) on threads slots, the calling thread taking slot 0. A thread the system
// refuses leaves its share to the others: routines take work from a shared counter.
void runOnThreads(void (*routine)(void *), uint32_t threads) {
  ThreadHandle helpers[parallelDecodersMax] = {};
  for (uint32_t i = 1; i < threads; ++i) helpers[i] = startThread(routine, reinterpret_cast<void *>(uintptr_t{i}));
  routine(reinterpret_cast<void *>(uintptr_t{0}));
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

// ---- planning -------------------------------------------------------------------------------

// Lays the entries out over the stream and the frames; false when a path would not fit.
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
    if (!composeEntryPath(slots[0], i)) return false;
    if (i == 0) copyText(childProgramPath, pathCapacity, slots[0].path);
    uint64_t size = 0;
    readTableEntry(run.table, i, slots[0].name, &size, &file.crc);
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
    if (size == 0) continue;
    for (uint32_t f = frame; f <= last; ++f) {
      if (run.frames[f].firstFile == UINT32_MAX) run.frames[f].firstFile = i;
    }
  }
  return true;
}

void measureFiles(void *slotIndex) {
  DecoderSlot &slot = slots[reinterpret_cast<uintptr_t>(slotIndex)];
  for (;;) {
    const uint32_t index = run.next.fetch_add(1, std::memory_order_relaxed);
    if (index >= run.table.count) return;
    PlannedFile &file = run.files[index];
    composeEntryPath(slot, index);
    file.write = !existingFileMatches(slot.path, file.size, file.crc);
  }
}

// Measures every file on disk; returns the index of the first that needs writing, or the count.
uint32_t findFilesToWrite() {
  run.next.store(0);
  runOnThreads(measureFiles, threadsFor(run.table.count));
  for (uint32_t i = 0; i < run.table.count; ++i) {
    if (run.files[i].write) return i;
  }
  return run.table.count;
}

// ---- writing --------------------------------------------------------------------------------

// Bytes handed to one write call: the call takes a 32-bit count.
constexpr uint64_t writeStep = uint64_t{1} << 30;

void fail(uint32_t frame, FailureKind kind, uint32_t entry, uint32_t code) {
  Failure &failure = run.frames[frame].failure;
  if (failure.kind == FailureKind::none) failure = Failure{kind, entry, code};
  run.stopped.store(true, std::memory_order_relaxed);
}

// True when bytes with the CRC-32 crc are the content whose CRC is stored as stored (0 is stored
// as 1, as the unchanged-file test takes it).
bool crcMatches(uint32_t crc, uint32_t stored) { return crc == stored || (crc == 0 && stored == 1); }

// Takes a written and closed file: moved into place when its bytes are right, else taken away.
void placeWrittenFile(DecoderSlot &slot, uint32_t index, uint32_t frame, uint32_t crc) {
  PlannedFile &file = run.files[index];
  if (!crcMatches(crc, file.crc)) {
    // Bytes that are not the packed file's never stay under its name.
    removeFile(file.inPlace ? slot.path : slot.temporary);
    fail(frame, FailureKind::decode, index, 0);
    return;
  }
  // Refused when the old file is held (a running program on Windows) or is a folder.
  if (!file.inPlace && !replaceFile(slot.temporary, slot.path)) {
    removeFile(slot.temporary);
    fail(frame, FailureKind::writeOpen, index, 0);
  }
}

// Opens file index for writing under its temporary name (slot's paths composed), or under its own
// name when the system takes no temporary name; null when neither opens.
FileHandle openOutput(DecoderSlot &slot, uint32_t index) {
  PlannedFile &file = run.files[index];
  FileHandle output = createOutputFile(slot.temporary);
  file.inPlace = output == nullptr;
  if (file.inPlace) output = createOutputFile(slot.path);
  return output;
}

// Writes count bytes at offset of file index's output, counting them as progress; false (with
// the failure recorded) when a write fails.
bool writePiece(FileHandle output, uint64_t offset, const unsigned char *data, uint64_t count, uint32_t frame) {
  for (uint64_t done = 0; done < count;) {
    const uint64_t step = count - done < writeStep ? count - done : writeStep;
    if (!writeToFileAt(output, offset + done, data + done, static_cast<uint32_t>(step))) {
      fail(frame, FailureKind::unpack, 0, lastSystemError());
      return false;
    }
    addUnpackProgress(step);
    done += step;
  }
  return true;
}

// Writes a file whose whole content is at data: under its temporary name, checked, moved into place.
void writeWholeFile(DecoderSlot &slot, uint32_t index, const unsigned char *data, uint32_t frame) {
  PlannedFile &file = run.files[index];
  composeEntryPath(slot, index);
  composeEntryTemporaryPath(slot, index);
  FileHandle output = openOutput(slot, index);
  if (output == nullptr) {
    fail(frame, FailureKind::writeOpen, index, 0);
    return;
  }
  const uint32_t crc = updateCrc32(0, data, static_cast<size_t>(file.size));
  const bool written = writePiece(output, 0, data, file.size, frame);
  closeFile(output);
  if (!written) {
    if (!file.inPlace) removeFile(slot.temporary);
    return;
  }
  placeWrittenFile(slot, index, frame, crc);
}

// The CRC-32 of a file written in pieces, from the pieces' CRCs kept by its frames.
uint32_t combinedCrcOf(const PlannedFile &file) {
  uint32_t crc = run.frames[file.firstFrame].tailCrc;
  const uint64_t end = file.contentOffset + file.size;
  for (uint32_t f = file.firstFrame + 1; f <= file.lastFrame; ++f) {
    const TableFrame &frame = run.frames[f].frame;
    const uint64_t pieceEnd = end < frame.streamOffset + frame.contentSize ? end : frame.streamOffset + frame.contentSize;
    crc = combineCrc32(crc, run.frames[f].headCrc, pieceEnd - frame.streamOffset);
  }
  return crc;
}

// Writes the piece of file index that frame f holds; the thread that writes a file's last piece
// checks it and moves it into place.
void writeSpreadPiece(DecoderSlot &slot, uint32_t index, uint32_t f) {
  PlannedFile &file = run.files[index];
  const TableFrame &frame = run.frames[f].frame;
  const uint64_t start = file.contentOffset > frame.streamOffset ? file.contentOffset : frame.streamOffset;
  const uint64_t frameEnd = frame.streamOffset + frame.contentSize;
  const uint64_t end = file.contentOffset + file.size < frameEnd ? file.contentOffset + file.size : frameEnd;
  const unsigned char *piece = slot.decoder.content + (start - frame.streamOffset);
  const uint32_t crc = updateCrc32(0, piece, static_cast<size_t>(end - start));
  if (file.contentOffset < frame.streamOffset) {
    run.frames[f].headCrc = crc;
  } else {
    run.frames[f].tailCrc = crc;
  }
  if (!writePiece(file.output, start - file.contentOffset, piece, end - start, f)) return;
  // The last piece's writer sees every other piece's CRC through this count.
  if (file.piecesLeft.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  closeFile(file.output);
  file.output = nullptr;
  composeEntryPath(slot, index);
  composeEntryTemporaryPath(slot, index);
  placeWrittenFile(slot, index, f, combinedCrcOf(file));
}

// ---- decoding -------------------------------------------------------------------------------

void decodeFrame(DecoderSlot &slot, uint32_t f) {
  const TableFrame &frame = run.frames[f].frame;
  if (!prepareFrameDecoder(slot.decoder, run.contentCapacity)) {
    fail(f, FailureKind::memory, 0, 0);
    return;
  }
  if (!decodeFrameInto(slot.decoder, run.block + frame.blockOffset, frame.blockLength, frame.contentSize,
                       run.releaseInput)) {
    fail(f, FailureKind::decode, 0, 0);
    return;
  }
  const uint64_t frameEnd = frame.streamOffset + frame.contentSize;
  for (uint32_t i = run.frames[f].firstFile; i < run.table.count && run.files[i].contentOffset < frameEnd; ++i) {
    const PlannedFile &file = run.files[i];
    if (!file.write || file.size == 0 || run.stopped.load(std::memory_order_relaxed)) continue;
    if (file.firstFrame == file.lastFrame) {
      writeWholeFile(slot, i, slot.decoder.content + (file.contentOffset - frame.streamOffset), f);
    } else {
      writeSpreadPiece(slot, i, f);
    }
  }
}

void decodeFrames(void *slotIndex) {
  DecoderSlot &slot = slots[reinterpret_cast<uintptr_t>(slotIndex)];
  for (;;) {
    const uint32_t f = run.next.fetch_add(1, std::memory_order_relaxed);
    if (f >= run.table.frameCount || run.stopped.load(std::memory_order_relaxed)) return;
    if (run.frames[f].needed) decodeFrame(slot, f);
  }
}

// ---- the run --------------------------------------------------------------------------------

void releaseRun() {
  for (DecoderSlot &slot : slots) releaseFrameDecoder(slot.decoder);
  free(run.files);
  free(run.frames);
  run.files = nullptr;
  run.frames = nullptr;
}

// Closes and takes away the files still open for pieces: none of them is complete.
void abandonOpenFiles() {
  DecoderSlot &slot = slots[0];
  for (uint32_t i = 0; i < run.table.count; ++i) {
    PlannedFile &file = run.files[i];
    if (file.output == nullptr) continue;
    closeFile(file.output);
    file.output = nullptr;
    composeEntryPath(slot, i);
    composeEntryTemporaryPath(slot, i);
    removeFile(file.inPlace ? slot.path : slot.temporary);
  }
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

// Opens the files that lie in several frames and writes the empty ones, before any frame is
// decoded; marks the frames that hold content to write.
void prepareWrites() {
  for (uint32_t i = 0; i < run.table.count; ++i) {
    PlannedFile &file = run.files[i];
    if (!file.write) {
      addUnpackProgress(file.size);
      continue;
    }
    composeEntryPath(slots[0], i);
    createParentDirectories(slots[0].path);
    // Before this launcher's own temporaries lie there: what killed launchers left goes first.
    removeLeftoverTemporariesBeside(slots[0].path);
    if (file.size == 0) {
      writeWholeFile(slots[0], i, nullptr, 0);
      if (run.frames[0].failure.kind != FailureKind::none) reportFailure(run.frames[0].failure);
      continue;
    }
    for (uint32_t f = file.firstFrame; f <= file.lastFrame; ++f) run.frames[f].needed = true;
    if (file.firstFrame == file.lastFrame) continue;
    composeEntryTemporaryPath(slots[0], i);
    file.output = openOutput(slots[0], i);
    if (file.output == nullptr) reportFailure(Failure{FailureKind::writeOpen, i, 0});
    file.piecesLeft.store(file.lastFrame - file.firstFrame + 1);
  }
}

}  // namespace

// The unpacking of both entry points; releaseInput: the block lies in the image's pages.
static bool extractFrames(const unsigned char *table, uint64_t tableLength, const unsigned char *block,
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
  uint32_t first = findFilesToWrite();
  // On a first start the folder's lock is taken once the folder exists; another launcher may have
  // written files while this one waited for it.
  if (first < run.table.count) {
    // A folder made now is checked and anchored before anything is written into it.
    createTrustedTargetDirectory();
    composeEntryPath(slots[0], first);
    createParentDirectories(slots[0].path);
    if (lockCreatedTargetDirectory()) first = findFilesToWrite();
  }
  if (first < run.table.count) {
    prepareWrites();
    uint32_t needed = 0;
    for (uint32_t f = 0; f < run.table.frameCount; ++f) needed += run.frames[f].needed ? 1 : 0;
    // Each decoding thread holds one frame's content: together no more than one decoder window of
    // the sequential path, unless a single frame is that large.
    uint64_t byMemory = tableFrameContentMax / run.contentCapacity;
    if (byMemory == 0) byMemory = 1;
    uint32_t threads = threadsFor(needed);
    if (threads > byMemory) threads = static_cast<uint32_t>(byMemory);
    run.next.store(0);
    runOnThreads(decodeFrames, threads);
    for (uint32_t f = 0; f < run.table.frameCount; ++f) {
      if (run.frames[f].failure.kind != FailureKind::none) reportFailure(run.frames[f].failure);
    }
  } else {
    for (uint32_t i = 0; i < run.table.count; ++i) addUnpackProgress(run.files[i].size);
  }
  releaseRun();
  return true;
}

bool extractEntriesInParallelOver(const unsigned char *table, uint64_t tableLength, const unsigned char *block,
                                  uint64_t blockLength) {
  return extractFrames(table, tableLength, block, blockLength, false);
}

bool extractEntriesInParallel() {
  return extractFrames(attachedTableOfContents, attachedTableLength, attachedDataBlock, attachedDataLength, true);
}
