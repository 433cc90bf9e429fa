// Compressing frames of the entry stream on several threads: each frame alone, from its own range
// of the stream, with the same settings, so its bytes depend on its content only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "pack.h"

// Part of an entry's content that one frame holds, with its CRC-32, for the check that the file
// did not change after it was measured.
struct Slice {
  size_t entry;
  uint64_t length;
  uint32_t crc;
  bool last;  // the slice ends the content
};

// Where a block's bytes go: its file, with the count and the CRC-32 of every byte written.
struct BlockSink {
  FILE *file;
  uint64_t written = 0;
  std::string *error;
  uint32_t crc = 0;  // of every byte written, for the default target spec's block identity
};

// Writes size bytes of data to the sink; false with the reason in *sink.error.
bool writeRaw(BlockSink &sink, const void *data, size_t size);

struct FrameResult {
  bool countOnly = false;      // a trial: the bytes are counted, not kept
  BlockSink *drain = nullptr;  // the bytes are written here as they come, never held whole
  uint64_t compressedSize = 0;
  std::vector<unsigned char> bytes;
  std::vector<Slice> slices;
  std::string error;
  bool done = false;
};

// What the compressing threads share; the mutex guards the counters and results.
struct BlockJob {
  const PackOptions *options;
  const std::vector<PackEntry> *entries;
  std::vector<uint64_t> recordStarts;  // each record's stream offset
  std::vector<uint64_t> frameBegins;  // each frame's stream range: consecutive, or any for a trial
  std::vector<uint64_t> frameEnds;
  bool severalFrames = false;  // the frames declare their sizes
  bool trial = false;          // frames only counted, for the choice of a plan
  bool longMatching = false;   // long-distance matching on, whatever the level (a quick trial)
  uint64_t streamSize = 0;
  int innerWorkers = 0;  // Zstandard's own workers: only for a block of one frame
  BlockSink *drain = nullptr;  // a block of one frame: its frame's bytes go straight to the sink
  size_t inFlight = 1;   // frames started and not yet written, at most
  std::vector<FrameResult> results;
  std::mutex mutex;
  std::condition_variable changed;
  size_t nextFrame = 0;
  size_t written = 0;
  bool stopped = false;
};

// Appends what the compressor gives for input (ending the frame with ZSTD_e_end) to out.
// Fills the job's record offsets for entries, packed with options.
void startJob(BlockJob &job, const PackOptions &options, const std::vector<PackEntry> &entries);

// Sets the job's frames: ranges of the stream, which follow each other unless it is a trial.
void setFrames(BlockJob &job, const std::vector<uint64_t> &begins, const std::vector<uint64_t> &ends);

// How many compressors may run at once (and frames be in flight): as many as the threads allow,
// and the memory of a compressor and of the frame it holds until its turn to be written.
uint64_t compressorCount(const BlockJob &job, const PackOptions &options);

// Compresses the job's frames one after another, taking the next one not yet taken, until none is
// left or the job stopped; each frame's result lands in job.results.
void runWorker(BlockJob &job);
