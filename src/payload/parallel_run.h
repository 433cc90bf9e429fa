// What the three parts of unpacking in frames share: the plan of files over frames, the writing and
// placing of files and their pieces, and the threads that decode and write (parallel_extract.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "common/run_paths.h"
#include "payload/extract.h"
#include "payload/frame_decoder.h"
#include "payload/parallel_extract.h"
#include "payload/table_of_contents.h"
#include "payload/temporary_files.h"
#include "platform/platform.h"

// A file that needs writing and lies in several frames is written piece by piece, by whichever
// threads decode those frames, through one handle opened before its pieces are written; the thread
// that writes its last piece checks and places it.
struct PlannedFile {
  uint64_t contentOffset;  // where its content begins in the entry stream
  uint64_t size;
  uint32_t crc;  // as stored
  uint32_t firstFrame;
  uint32_t lastFrame;
  bool link;     // a symbolic link's entry: its content is the link's text
  bool write;    // it differs from the file on disk
  bool inPlace;  // written under its own name: the system took no temporary name
  FileHandle output;
  std::atomic<uint32_t> piecesLeft;
  // Held while a piece is written (0 free, 1 held, 2 held with a thread maybe asleep on it): the
  // system lets one thread at a time write a file, and a second one spins on a processor meanwhile.
  std::atomic<uint32_t> pieceWriter;
};

enum class FailureKind : uint8_t { none, decode, writeOpen, unpack, memory };

struct Failure {
  FailureKind kind;
  uint32_t entry;  // the file it concerns (a frame's first file, for the frame's own failures)
  uint32_t code;   // unpack: the system's error
};

// Failures of the preparation (folders, opening spread files, empty files) are kept apart from the
// frames'; of all that were recorded, the one of the earliest file is reported.
constexpr uint32_t preparationFrame = UINT32_MAX;

struct PlannedFrame {
  TableFrame frame;
  bool needed;         // some file with content in it needs writing
  uint32_t firstFile;  // the first file with content in it
  // The CRC-32 of its piece of the file begun in an earlier frame, and of its piece of the file
  // that goes on into a later one.
  uint32_t headCrc;
  uint32_t tailCrc;
  Failure failure;  // what failed for the earliest file while this frame was handled
  std::atomic<bool> failureLocked;  // held by the one thread that writes failure
  // From the start of its decoding until its files are written, any idle thread takes them one at
  // a time from nextFile, each once the bytes it needs are decoded; the decoding thread keeps its
  // buffer until writers is back to 0.
  const unsigned char *content;
  std::atomic<uint64_t> decoded;  // bytes of content final so far
  std::atomic<uint32_t> decodeSteps;     // counts the reports of decoded, for threads that sleep on it
  std::atomic<uint32_t> decodeSleepers;  // threads asleep on decodeSteps
  std::atomic<uint32_t> nextFile;
  std::atomic<uint32_t> writers;
  std::atomic<bool> open;
};

// What each thread works with; slot 0 is the calling thread's, which prepares and then helps write.
struct DecoderSlot {
  FrameDecoder decoder;  // holds one frame's content at a time
  char16_t name[entryNameCapacity];
  char16_t path[pathCapacity];
  char16_t temporary[temporaryPathCapacity];
};

constexpr uint32_t parallelSlotCount = parallelDecodersMax + 1;

struct ParallelRun {
  TableOfContents table;
  const unsigned char *block;
  bool releaseInput;
  PlannedFile *files;
  PlannedFrame *frames;
  uint64_t contentCapacity;  // the largest frame's content
  std::atomic<uint32_t> next;
  // The decoders take the frames from this many lanes of consecutive frames, one from each in
  // turn: with a file in more frames than there are decoders, frames taken in stream order would
  // all be that file's, and the system lets one thread at a time write a file.
  uint32_t lanes;
  std::atomic<bool> stopped;
  // Files below this index have their folders made and swept, and their outputs opened when they
  // lie in several frames: no thread writes a file before that.
  std::atomic<uint32_t> prepared;
  std::atomic<uint32_t> preparedSleepers;  // threads asleep on prepared
  // Counts frames opened for writing and frames finished, for idle threads that sleep on it.
  std::atomic<uint32_t> frameEvents;
  std::atomic<uint32_t> idleSleepers;
  std::atomic<uint32_t> openFrames;      // frames whose files may be taken now
  std::atomic<uint32_t> framesToFinish;  // needed frames not yet decoded and written
  Failure preparationFailure;
  std::atomic<bool> preparationFailureLocked;
  // Every file is marked to write, and the preparation measures each before it prepares it.
  bool measureWhilePreparing;
};

extern ParallelRun run;
extern DecoderSlot slots[parallelSlotCount];

// Composes file index's path into slot.path; false when the name is unsafe or the path too long.
bool composeEntryPath(DecoderSlot &slot, uint32_t index);

// The temporary name of file index (slot.path composed): numbered, as several files of a folder
// are written at once.
void composeEntryTemporaryPath(DecoderSlot &slot, uint32_t index);

// Runs routine(slot index) on threads slots from firstSlot on, the calling thread taking firstSlot.
// A thread the system refuses leaves its share to the others: routines take work from counters.
void runOnThreads(void (*routine)(void *), uint32_t firstSlot, uint32_t threads);

// How many threads to give work items: the processors, at most parallelDecodersMax and work.
uint32_t threadsFor(uint32_t work);

// ---- planning (parallel_plan.cpp) ----

// Lays the entries out over the stream and the frames, setting childProgramPath; false when a path
// would not fit or a link's text lies in two frames (the ordered read takes such a block).
bool planFiles();

// Measures every file on disk on several threads; returns the index of the first that needs
// writing, or the count.
uint32_t findFilesToWrite();

// Marks the frames that hold content to write and counts the files left alone as progress;
// returns the number of frames marked.
uint32_t markNeededFrames();

// ---- writing (parallel_writes.cpp) ----

// Records a failure of frame (or of the preparation) concerning file entry, unless one of an
// earlier file is recorded already, and stops the run. Safe on several threads at once.
void fail(uint32_t frame, FailureKind kind, uint32_t entry, uint32_t code);

// Makes the folders of every file to write, sweeps them, writes the empty files and opens the
// files that lie in several frames, in file order, publishing its progress in run.prepared; with
// measureWhilePreparing it measures each file first, and writes only those that differ.
void prepareWrites();

// Writes the files and pieces of frame f's content, taking them one at a time from its cursor and
// waiting for each to be decoded, until none is left or the run stops; false when it took none.
bool writeFilesOfFrame(DecoderSlot &slot, uint32_t f);

// Closes and takes away the files still open for pieces: none of them is complete.
void abandonOpenFiles();
