// Writing the block: the cuts chosen, the frames compressed at once on several threads and
// written in order as they are done.
//
// Every frame is compressed alone with the same settings, so its bytes depend on its content
// only: the block is the same whatever the thread count. A block of one frame is compressed by
// Zstandard's own workers, whose output does not depend on their number either.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "common/crc32.h"
#include "frame_compressor.h"
#include "pack.h"
#include "pack_system.h"
#include "payload/parallel_extract.h"
#include "payload/table_of_contents.h"

uint32_t storedCrc(uint32_t crc) { return crc == 0 ? 1 : crc; }

bool writeRaw(BlockSink &sink, const void *data, size_t size) {
  if (size > 0 && fwrite(data, 1, size, sink.file) != size) {
    *sink.error = std::string("cannot write the block: ") + strerror(errno);
    return false;
  }
  sink.crc = updateCrc32(sink.crc, static_cast<const unsigned char *>(data), size);
  sink.written += size;
  return true;
}

namespace {

// The cut plans are tried at this fast level, with long-distance matching: a cut costs there
// about half of what it costs at level 19 (1.8 to 2.6 times as much on the two trees measured).
constexpr int trialLevel = 3;
// The most a plan's trial block may exceed the one-frame trial block and still be chosen.
constexpr double trialAllowance = 0.025;
// Plans whose frames add up to no more than this are tried at the packing level itself, which
// takes a second or so at level 19 and gives the blocks' sizes as they will be: a quick trial
// misjudges small streams most (10,000 files of 200 bytes: 8 frames 2.4 % larger at level 3,
// 6.0 % at level 19).
constexpr uint64_t exactTrialBytes = uint64_t{32} << 20;
// The most an exact trial's block may exceed the one-frame block: below the 5 % a cut plan may
// cost, as the block of one frame is compressed by Zstandard's own workers, not as tried.
constexpr double exactAllowance = 0.04;

// Writes the frames in order as they are done, and checks each file's slices against its CRC.
bool writeFrames(BlockJob &job, BlockSink &sink) {
  const std::vector<PackEntry> &entries = *job.entries;
  std::vector<uint32_t> crcs(entries.size(), 0);
  uint64_t doneBytes = 0;
  size_t doneFiles = 0;
  for (size_t index = 0; index < job.frameEnds.size(); ++index) {
    FrameResult result;
    {
      std::unique_lock<std::mutex> lock(job.mutex);
      job.changed.wait(lock, [&] { return job.results[index].done; });
      result = std::move(job.results[index]);
      job.results[index] = FrameResult();
    }
    bool ok = result.error.empty();
    if (!ok) *sink.error = result.error;
    if (ok) ok = writeRaw(sink, result.bytes.data(), result.bytes.size());
    for (const Slice &slice : result.slices) {
      if (!ok) break;
      // CRC-32 of the content so far, followed by the slice, by the slice's whole 64-bit length.
      crcs[slice.entry] = combineCrc32(crcs[slice.entry], slice.crc, slice.length);
      doneBytes += slice.length;
      if (slice.last && crcs[slice.entry] != entries[slice.entry].crc) {
        *sink.error = "'" + entries[slice.entry].displayName + "' changed while it was packed";
        ok = false;
      }
    }
    while (doneFiles < entries.size() && job.recordStarts[doneFiles] < job.frameEnds[index]) ++doneFiles;
    progressUpdate(doneBytes, doneFiles);
    // Freed before the next frame may start: the frames in flight count the memory they hold.
    std::vector<unsigned char>().swap(result.bytes);
    std::lock_guard<std::mutex> lock(job.mutex);
    ++job.written;
    if (!ok) job.stopped = true;
    job.changed.notify_all();
    if (!ok) return false;
  }
  return true;
}

// The cut plans the packer chooses from when --frame-size is not given, each with more frames than
// the one before, up to the first that gives every decoder a frame: more would never be taken.
std::vector<std::vector<uint64_t>> candidatePlans(const std::vector<PackEntry> &entries) {
  std::vector<std::vector<uint64_t>> plans;
  for (uint64_t frameSize : candidateFrameSizes(streamSizeOf(entries), entries.size())) {
    std::vector<uint64_t> ends = planFrameEnds(entries, frameSize);
    if (!plans.empty() && ends.size() <= plans.back().size()) continue;
    plans.push_back(std::move(ends));
    if (plans.back().size() >= parallelDecodersMax) break;
  }
  return plans;
}

// The frame content each of a launcher's decoders may hold when all of them decode at once.
constexpr uint64_t decoderShare = tableFrameContentMax / parallelDecodersMax;

// Compresses every plan of plans for a trial, all at once: at the packing level itself when exact,
// else at the trial level; sets each plan's block size in *sizes. False with a reason when a file
// cannot be read.
bool compressTrials(const PackOptions &options, const std::vector<PackEntry> &entries,
                    const std::vector<std::vector<uint64_t>> &plans, bool exact, std::vector<uint64_t> *sizes,
                    std::string *error) {
  PackOptions trialOptions = options;
  if (!exact) trialOptions.level = trialLevel;
  BlockJob job;
  startJob(job, trialOptions, entries);
  std::vector<uint64_t> begins, ends;
  for (const std::vector<uint64_t> &plan : plans) {
    for (size_t i = 0; i < plan.size(); ++i) {
      begins.push_back(i == 0 ? 0 : plan[i - 1]);
      ends.push_back(plan[i]);
    }
  }
  setFrames(job, begins, ends);
  job.trial = true;
  job.longMatching = !exact;
  job.severalFrames = true;
  const uint64_t workerCount = std::min<uint64_t>(compressorCount(job, trialOptions), ends.size());
  job.inFlight = ends.size();
  std::vector<std::thread> workers;
  for (uint64_t i = 0; i < workerCount; ++i) workers.emplace_back(runWorker, std::ref(job));
  for (std::thread &worker : workers) worker.join();
  size_t at = 0;
  for (const std::vector<uint64_t> &plan : plans) {
    uint64_t size = 0;
    for (size_t i = 0; i < plan.size(); ++i, ++at) {
      if (!job.results[at].error.empty()) {
        *error = job.results[at].error;
        return false;
      }
      size += job.results[at].compressedSize;
    }
    sizes->push_back(size);
  }
  return true;
}

// Returns the frame ends of the plan chooseFramePlan takes by the blocks of every plan compressed
// at the trial level; then, when some frames of that plan are longer than a decoder's share and
// hold large files, its form with those files split (splitLargeFileFrames) if that form's trial
// block is within the same allowance. False with a reason when a file cannot be read.
bool chooseFrameEnds(const PackOptions &options, const std::vector<PackEntry> &entries, std::vector<uint64_t> *chosen,
                     std::string *error) {
  const std::vector<std::vector<uint64_t>> plans = candidatePlans(entries);
  bool exact = streamSizeOf(entries) * plans.size() <= exactTrialBytes;
  std::vector<uint64_t> sizes;
  size_t taken = 0;
  if (plans.size() > 1) {
    if (!compressTrials(options, entries, plans, exact, &sizes, error)) return false;
    std::vector<size_t> counts;
    for (const std::vector<uint64_t> &plan : plans) counts.push_back(plan.size());
    taken = chooseFramePlan(counts, sizes, exact ? exactAllowance : trialAllowance);
  }
  *chosen = plans[taken];
  std::vector<uint64_t> split = splitLargeFileFrames(entries, *chosen, decoderShare);
  if (split == *chosen) return true;
  // The split form against the plan with the fewest frames, as chooseFramePlan weighs each plan.
  std::vector<std::vector<uint64_t>> tried = {split};
  // Weighed at the first trial's level; a plan tried alone now is tried as any set of its size.
  if (sizes.empty()) {
    tried.push_back(plans[0]);
    exact = streamSizeOf(entries) * tried.size() <= exactTrialBytes;
  }
  std::vector<uint64_t> splitSizes;
  if (!compressTrials(options, entries, tried, exact, &splitSizes, error)) return false;
  const uint64_t first = sizes.empty() ? splitSizes[1] : sizes[0];
  const double allowance = exact ? exactAllowance : trialAllowance;
  if (static_cast<double>(splitSizes[0]) <= static_cast<double>(first) * (1.0 + allowance)) chosen->swap(split);
  return true;
}

bool writeContent(const PackOptions &options, const std::vector<PackEntry> &entries, BlockSink &sink,
                  size_t *frames) {
  BlockJob job;
  startJob(job, options, entries);
  std::vector<uint64_t> ends;
  if (options.frameSize != chosenFrameSize) {
    ends = planFrameEnds(entries, options.frameSize);
  } else if (!chooseFrameEnds(options, entries, &ends, sink.error)) {
    return false;
  }
  std::vector<uint64_t> begins(1, 0);
  begins.insert(begins.end(), ends.begin(), ends.end() - 1);
  setFrames(job, begins, ends);
  *frames = ends.size();
  job.severalFrames = ends.size() > 1;
  // A frame of a whole stream can be larger than the memory the packer may take.
  if (!job.severalFrames) job.drain = &sink;
  const uint64_t compressors = compressorCount(job, options);
  size_t workerCount = 1;
  if (job.severalFrames) {
    workerCount = static_cast<size_t>(std::min<uint64_t>(compressors, ends.size()));
  } else {
    job.innerWorkers = static_cast<int>(compressors);
  }
  job.inFlight = workerCount;

  if (!writeRaw(sink, "ZQV", 3)) return false;
  std::vector<std::thread> workers;
  for (size_t i = 0; i < workerCount; ++i) workers.emplace_back(runWorker, std::ref(job));
  const bool ok = writeFrames(job, sink);
  for (std::thread &worker : workers) worker.join();
  if (!ok) return false;
  // Trailer: three zero bytes, then the count of all bytes before the count itself.
  unsigned char trailer[11] = {0};
  const uint64_t before = sink.written + 3;
  for (unsigned i = 0; i < 8; ++i) trailer[3 + i] = static_cast<unsigned char>(before >> (8 * i));
  return writeRaw(sink, trailer, sizeof trailer);
}

bool packInto(const PackOptions &options, std::vector<PackEntry> entries, FILE *file, WrittenBlock *written,
              std::string *error) {
  uint64_t totalBytes = 0;
  for (const PackEntry &entry : entries) totalBytes += entry.size;
  const bool shown = !options.quiet && errorStreamIsTerminal();
  // Every file is read twice: first for the CRC-32 its record carries before the content.
  progressBegin(shown, totalBytes, entries.size(), "reading");
  if (!checksumEntries(&entries, options.threads, error)) {
    progressEnd(false, 0, 0);
    return false;
  }
  groupIdenticalEntries(&entries);
  progressBegin(shown, totalBytes, entries.size());
  BlockSink sink{file, 0, error};
  *written = WrittenBlock();
  const bool ok = writeContent(options, entries, sink, &written->frames);
  progressEnd(ok, totalBytes, entries.size());
  written->length = sink.written;
  written->crc = sink.crc;
  return ok;
}

}  // namespace

bool writeBlockTo(const PackOptions &options, std::vector<PackEntry> entries, FILE *file,
                  WrittenBlock *written, std::string *error) {
  return packInto(options, std::move(entries), file, written, error) &&
         (fflush(file) == 0 || (*error = std::string("cannot write the block: ") + strerror(errno), false));
}

bool writeBlock(const PackOptions &options, std::vector<PackEntry> entries, WrittenBlock *written,
                std::string *error) {
  OutputFile output;
  if (!beginOutput(options.output, &output, error)) return false;
  const bool ok = packInto(options, std::move(entries), output.file, written, error);
  return finishOutput(&output, ok, "the block", error);
}
