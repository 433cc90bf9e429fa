// Writing and placing files and their pieces: every file that differs is written whole under a
// temporary name, checked against its stored size and CRC-32, and only then moved into place.

#include "common/crc32.h"
#include "payload/directories.h"
#include "payload/symbolic_links.h"
#include "payload/parallel_run.h"
#include "payload/unpack_progress.h"
#include "platform/platform.h"

namespace {

// Bytes handed to one write call: the call takes a 32-bit count.
constexpr uint64_t writeStep = uint64_t{1} << 30;

// The files prepared between two wake-ups of the writers waiting for them.
constexpr uint32_t preparedWakeStep = 64;

// Takes a written and closed file: moved into place when its bytes are right, else taken away.
void placeWrittenFile(DecoderSlot &slot, uint32_t index, uint32_t frame, uint32_t crc) {
  PlannedFile &file = run.files[index];
  if (!crcMatchesStored(crc, file.crc)) {
    // Bytes that are not the packed file's never stay under its name.
    removeFile(targetAnchor, file.inPlace ? slot.path : slot.temporary);
    fail(frame, FailureKind::decode, index, 0);
    return;
  }
  // Refused when the old file is held (a running program on Windows) or is a folder.
  if (!file.inPlace && !replaceFile(targetAnchor, slot.temporary, slot.path)) {
    removeFile(targetAnchor, slot.temporary);
    fail(frame, FailureKind::writeOpen, index, 0);
  }
}

// Opens file index for writing under its temporary name (slot's paths composed), or under its own
// name when the system takes no temporary name; null when neither opens.
FileHandle openOutput(DecoderSlot &slot, uint32_t index) {
  PlannedFile &file = run.files[index];
  FileHandle output = createOutputFile(targetAnchor, slot.temporary);
  file.inPlace = output == nullptr;
  if (file.inPlace) output = createOutputFile(targetAnchor, slot.path);
  return output;
}

// Writes count bytes at offset of file index's output, counting them as progress; false (with the
// failure recorded) when a write fails.
bool writePiece(FileHandle output, uint64_t offset, const unsigned char *data, uint64_t count, uint32_t frame,
                uint32_t index) {
  for (uint64_t done = 0; done < count;) {
    const uint64_t step = count - done < writeStep ? count - done : writeStep;
    if (!writeToFileAt(output, offset + done, data + done, static_cast<uint32_t>(step))) {
      fail(frame, FailureKind::unpack, index, lastSystemError());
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
  const bool written = writePiece(output, 0, data, file.size, frame, index);
  closeFile(output);
  if (!written) {
    if (!file.inPlace) removeFile(targetAnchor, slot.temporary);
    return;
  }
  placeWrittenFile(slot, index, frame, crc);
}

// Makes the link index whose text (its whole content) is at data, once the text proves to be the
// record's and to stay inside the folder.
void writeLink(DecoderSlot &slot, uint32_t index, const unsigned char *data, uint32_t frame) {
  const PlannedFile &file = run.files[index];
  char16_t text[linkTextCapacity];
  composeEntryPath(slot, index);
  if (!crcMatchesStored(updateCrc32(0, data, static_cast<size_t>(file.size)), file.crc) ||
      !decodeLinkText(slot.name, data, file.size, text)) {
    fail(frame, FailureKind::decode, index, 0);
    return;
  }
  composeEntryTemporaryPath(slot, index);
  if (!placeLink(slot.path, slot.temporary, text)) {
    fail(frame, FailureKind::writeOpen, index, 0);
    return;
  }
  addUnpackProgress(file.size);
}

// Waits, asleep, until no other thread writes a piece of file, and takes its turn.
void beginPieceWrite(PlannedFile &file) {
  uint32_t free = 0;
  if (file.pieceWriter.compare_exchange_strong(free, 1)) return;
  while (file.pieceWriter.exchange(2) != 0) waitWhileWordIs(&file.pieceWriter, 2);
}

void endPieceWrite(PlannedFile &file) {
  if (file.pieceWriter.exchange(0) == 2) wakeWordWaiters(&file.pieceWriter);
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
  const unsigned char *piece = run.frames[f].content + (start - frame.streamOffset);
  const uint32_t crc = updateCrc32(0, piece, static_cast<size_t>(end - start));
  if (file.contentOffset < frame.streamOffset) {
    run.frames[f].headCrc = crc;
  } else {
    run.frames[f].tailCrc = crc;
  }
  beginPieceWrite(file);
  const bool written = writePiece(file.output, start - file.contentOffset, piece, end - start, f, index);
  endPieceWrite(file);
  if (!written) return;
  // The last piece's writer sees every other piece's CRC through this count.
  if (file.piecesLeft.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  closeFile(file.output);
  file.output = nullptr;
  composeEntryPath(slot, index);
  composeEntryTemporaryPath(slot, index);
  placeWrittenFile(slot, index, f, combinedCrcOf(file));
}

// Waits until frame f's content is decoded up to end (an offset in the frame); false when the run
// stopped meanwhile.
bool awaitDecoded(PlannedFrame &planned, uint64_t end) {
  for (;;) {
    if (planned.decoded.load(std::memory_order_acquire) >= end) return true;
    if (run.stopped.load(std::memory_order_relaxed)) return false;
    // Counted as asleep before the last look, so the decoding thread's next report wakes it.
    planned.decodeSleepers.fetch_add(1);
    const uint32_t step = planned.decodeSteps.load();
    if (planned.decoded.load() < end) waitWhileWordIs(&planned.decodeSteps, step);
    planned.decodeSleepers.fetch_sub(1);
  }
}

// Waits until file index is prepared; false when the run stopped meanwhile.
bool awaitPrepared(uint32_t index) {
  for (;;) {
    if (run.prepared.load(std::memory_order_acquire) > index) return true;
    if (run.stopped.load(std::memory_order_relaxed)) return false;
    run.preparedSleepers.fetch_add(1);
    const uint32_t prepared = run.prepared.load();
    if (prepared <= index) waitWhileWordIs(&run.prepared, prepared);
    run.preparedSleepers.fetch_sub(1);
  }
}

}  // namespace

void fail(uint32_t frame, FailureKind kind, uint32_t entry, uint32_t code) {
  // Several threads may fail on one frame at once: the record keeps the earliest file's failure,
  // so the run reports what reading the stream in order meets first, whatever the threads' timing.
  // The records are read only once every thread is joined.
  const bool preparation = frame == preparationFrame;
  std::atomic<bool> &locked = preparation ? run.preparationFailureLocked : run.frames[frame].failureLocked;
  Failure &record = preparation ? run.preparationFailure : run.frames[frame].failure;
  while (locked.exchange(true, std::memory_order_acquire)) pauseThread();
  if (record.kind == FailureKind::none || entry < record.entry) record = Failure{kind, entry, code};
  locked.store(false, std::memory_order_release);
  run.stopped.store(true, std::memory_order_relaxed);
}

void prepareWrites() {
  DecoderSlot &slot = slots[0];
  for (uint32_t i = 0; i < run.table.count; ++i) {
    PlannedFile &file = run.files[i];
    if (run.stopped.load(std::memory_order_relaxed)) return;
    if (file.write) composeEntryPath(slot, i);
    if (run.measureWhilePreparing) {
      file.write = !existingEntryMatches(slot.path, file.size, file.crc, file.link);
      if (!file.write) addUnpackProgress(file.size);
    }
    if (file.write) {
      // A file whose folder cannot be made cannot be opened either: it fails here, in file order,
      // before a writer meets a later file, as the stream read in order meets it.
      if (!createParentDirectories(slot.path)) {
        fail(preparationFrame, FailureKind::writeOpen, i, 0);
        return;
      }
      // Before this launcher's own temporaries lie there: what killed launchers left goes first.
      removeLeftoverTemporariesBeside(slot.path);
      if (file.size == 0) {
        writeWholeFile(slot, i, nullptr, preparationFrame);
      } else if (file.firstFrame != file.lastFrame) {
        composeEntryTemporaryPath(slot, i);
        file.piecesLeft.store(file.lastFrame - file.firstFrame + 1, std::memory_order_relaxed);
        file.output = openOutput(slot, i);
        if (file.output == nullptr) fail(preparationFrame, FailureKind::writeOpen, i, 0);
      }
    }
    run.prepared.store(i + 1);
    // A wake-up costs this thread a system call and the sleeper a switch: with thousands of small
    // files, waking the writers for each one kept this thread, which prepares in file order, busy
    // in the kernel. They are woken every preparedWakeStep files and at the end; a sleeper also
    // looks again by itself after a moment.
    if (((i + 1) % preparedWakeStep == 0 || i + 1 == run.table.count) && run.preparedSleepers.load() != 0) {
      wakeWordWaiters(&run.prepared);
    }
  }
}

bool writeFilesOfFrame(DecoderSlot &slot, uint32_t f) {
  PlannedFrame &planned = run.frames[f];
  const uint64_t frameEnd = planned.frame.streamOffset + planned.frame.contentSize;
  for (bool took = false;; took = true) {
    const uint32_t i = planned.nextFile.fetch_add(1, std::memory_order_relaxed);
    if (i >= run.table.count || run.files[i].contentOffset >= frameEnd) return took;
    const PlannedFile &file = run.files[i];
    if (file.size == 0) continue;
    // Whether the file is written is known once it is prepared.
    if (!awaitPrepared(i) || run.stopped.load(std::memory_order_relaxed)) return true;
    if (!file.write) continue;
    const uint64_t fileEnd = file.contentOffset + file.size;
    if (!awaitDecoded(planned, (fileEnd < frameEnd ? fileEnd : frameEnd) - planned.frame.streamOffset)) return true;
    if (file.link) {
      writeLink(slot, i, planned.content + (file.contentOffset - planned.frame.streamOffset), f);
    } else if (file.firstFrame == file.lastFrame) {
      writeWholeFile(slot, i, planned.content + (file.contentOffset - planned.frame.streamOffset), f);
    } else {
      writeSpreadPiece(slot, i, f);
    }
  }
}

void abandonOpenFiles() {
  DecoderSlot &slot = slots[0];
  for (uint32_t i = 0; i < run.table.count; ++i) {
    PlannedFile &file = run.files[i];
    if (file.output == nullptr) continue;
    closeFile(file.output);
    file.output = nullptr;
    composeEntryPath(slot, i);
    composeEntryTemporaryPath(slot, i);
    removeFile(targetAnchor, file.inPlace ? slot.path : slot.temporary);
  }
}
