// Writing the block: the frames of the entry stream compressed at once on several threads, each
// from its own part of the stream, and written in order.
//
// Every frame is compressed alone with the same settings, so its bytes depend on its content
// only: the block is the same whatever the thread count. A block of one frame is compressed by
// Zstandard's own workers, whose output does not depend on their number either.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <zlib.h>
// The parameter and memory estimates are part of the advanced interface of the packer's zstd.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "common/crc32.h"
#include "pack.h"
#include "pack_system.h"
#include "payload/table_of_contents.h"

uint32_t storedCrc(uint32_t crc) { return crc == 0 ? 1 : crc; }

namespace {

constexpr size_t readChunkSize = 1 << 20;
// What the compressors may take together. Past it fewer frames are compressed at once: the
// bytes stay the same, the pack takes longer, and its memory stays bounded whatever the input.
constexpr uint64_t compressorMemoryBudget = uint64_t{352} << 20;

// Part of an entry's content that one frame holds, with its CRC-32, for the check that the file
// did not change after it was measured.
struct Slice {
  size_t entry;
  uint64_t length;
  uint32_t crc;
  bool last;  // the slice ends the content
};

struct FrameResult {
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
  std::vector<uint64_t> frameEnds;
  uint64_t streamSize = 0;
  int innerWorkers = 0;  // Zstandard's own workers: only for a block of one frame
  size_t inFlight = 1;   // frames started and not yet written, at most
  std::vector<FrameResult> results;
  std::mutex mutex;
  std::condition_variable changed;
  size_t nextFrame = 0;
  size_t written = 0;
  bool stopped = false;
};

// Appends what the compressor gives for input (ending the frame with ZSTD_e_end) to out.
bool compressInto(ZSTD_CCtx *context, const void *data, size_t size, ZSTD_EndDirective mode,
                  std::vector<unsigned char> &out, std::string *error) {
  ZSTD_inBuffer input{data, size, 0};
  for (;;) {
    const size_t room = ZSTD_CStreamOutSize();
    const size_t before = out.size();
    out.resize(before + room);
    ZSTD_outBuffer output{out.data() + before, room, 0};
    const size_t remaining = ZSTD_compressStream2(context, &output, &input, mode);
    out.resize(before + output.pos);
    if (ZSTD_isError(remaining)) {
      *error = std::string("compression failed: ") + ZSTD_getErrorName(remaining);
      return false;
    }
    if (mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size) return true;
  }
}

void putLittleEndian(std::vector<unsigned char> &out, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The record's bytes before its content: name with terminator, size and stored CRC.
std::vector<unsigned char> recordHeader(const PackEntry &entry) {
  std::vector<unsigned char> header;
  for (char16_t unit : entry.name) putLittleEndian(header, unit, 2);
  putLittleEndian(header, 0, 2);
  putLittleEndian(header, entry.size, 8);
  putLittleEndian(header, storedCrc(entry.crc), 4);
  return header;
}

// Compresses count bytes of entry's content from offset; the slice's CRC goes to *slice.
bool compressContent(ZSTD_CCtx *context, const PackEntry &entry, uint64_t offset, uint64_t count,
                     std::vector<unsigned char> &buffer, FrameResult &result, Slice *slice) {
  const std::string changed = "'" + entry.displayName + "' changed while it was packed";
  FILE *file = openFile(entry.source, "rb");
  if (file == nullptr || !seekFile(file, offset)) {
    result.error = "cannot read '" + entry.displayName + "': " + strerror(errno);
    if (file != nullptr) fclose(file);
    return false;
  }
  bool ok = true;
  for (uint64_t left = count; ok && left > 0;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    const size_t got = fread(buffer.data(), 1, want, file);
    if (got != want) {
      result.error = ferror(file) ? "cannot read '" + entry.displayName + "': " + strerror(errno) : changed;
      ok = false;
      break;
    }
    slice->crc = updateCrc32(slice->crc, buffer.data(), got);
    ok = compressInto(context, buffer.data(), got, ZSTD_e_continue, result.bytes, &result.error);
    left -= got;
  }
  // A file that grew since it was measured would be packed cut short.
  if (ok && slice->last && fread(buffer.data(), 1, 1, file) != 0) {
    result.error = changed;
    ok = false;
  }
  fclose(file);
  return ok;
}

// Compresses frame index of the stream into result.
bool compressFrame(BlockJob &job, size_t index, ZSTD_CCtx *context, std::vector<unsigned char> &buffer,
                   FrameResult &result) {
  const std::vector<PackEntry> &entries = *job.entries;
  const uint64_t begin = index == 0 ? 0 : job.frameEnds[index - 1];
  const uint64_t end = job.frameEnds[index];
  ZSTD_CCtx_reset(context, ZSTD_reset_session_only);
  // One frame keeps its size out of its header, as blocks always had it; several frames declare
  // theirs, which a launcher needs to decode them apart.
  if (job.frameEnds.size() > 1) {
    const size_t pledged = ZSTD_CCtx_setPledgedSrcSize(context, end - begin);
    if (ZSTD_isError(pledged)) {
      result.error = std::string("cannot start a frame: ") + ZSTD_getErrorName(pledged);
      return false;
    }
  }
  size_t record = static_cast<size_t>(std::upper_bound(job.recordStarts.begin(), job.recordStarts.end(), begin) -
                                      job.recordStarts.begin());
  if (record > 0) --record;
  for (; record < entries.size() && job.recordStarts[record] < end; ++record) {
    const PackEntry &entry = entries[record];
    const std::vector<unsigned char> header = recordHeader(entry);
    const uint64_t headerStart = job.recordStarts[record];
    const uint64_t contentStart = headerStart + header.size();
    const uint64_t contentEnd = contentStart + entry.size;
    if (contentEnd <= begin) continue;
    const uint64_t headerFrom = std::max(begin, headerStart);
    const uint64_t headerTo = std::min(end, contentStart);
    if (headerFrom < headerTo &&
        !compressInto(context, header.data() + (headerFrom - headerStart), static_cast<size_t>(headerTo - headerFrom),
                      ZSTD_e_continue, result.bytes, &result.error)) {
      return false;
    }
    const uint64_t contentFrom = std::max(begin, contentStart);
    const uint64_t contentTo = std::min(end, contentEnd);
    // An empty file is opened too where its record ends, so one that grew is noticed.
    const bool endsEmpty = entry.size == 0 && contentStart > begin && contentStart <= end;
    if (contentFrom < contentTo || endsEmpty) {
      Slice slice{record, contentTo - contentFrom, 0, contentTo == contentEnd};
      if (!compressContent(context, entry, contentFrom - contentStart, slice.length, buffer, result, &slice)) {
        return false;
      }
      result.slices.push_back(slice);
    }
  }
  const unsigned char endRecord[2] = {0, 0};
  const uint64_t endRecordStart = job.streamSize - sizeof endRecord;
  if (end > endRecordStart) {
    const uint64_t from = std::max(begin, endRecordStart);
    if (!compressInto(context, endRecord + (from - endRecordStart), static_cast<size_t>(end - from), ZSTD_e_continue,
                      result.bytes, &result.error)) {
      return false;
    }
  }
  return compressInto(context, nullptr, 0, ZSTD_e_end, result.bytes, &result.error);
}

bool configure(ZSTD_CCtx *context, const PackOptions &options, bool severalFrames, int innerWorkers,
               std::string *error) {
  struct Setting {
    ZSTD_cParameter parameter;
    int value;
    const char *what;
  };
  const Setting settings[] = {
      {ZSTD_c_compressionLevel, options.level, "compression level"},
      {ZSTD_c_windowLog, options.windowLog, "window log"},
      {ZSTD_c_checksumFlag, options.checksum ? 1 : 0, "checksum flag"},
      {ZSTD_c_contentSizeFlag, severalFrames ? 1 : 0, "content size flag"},
      {ZSTD_c_nbWorkers, innerWorkers, "thread count"},
  };
  for (const Setting &setting : settings) {
    const size_t result = ZSTD_CCtx_setParameter(context, setting.parameter, setting.value);
    if (ZSTD_isError(result)) {
      *error = std::string("cannot set the ") + setting.what + " to " + std::to_string(setting.value) + ": " +
               ZSTD_getErrorName(result);
      return false;
    }
  }
  return true;
}

// What one compressor takes for frames of frameContent bytes (one frame of unknown size: 0).
uint64_t compressorMemory(const PackOptions &options, uint64_t frameContent) {
  ZSTD_compressionParameters parameters = ZSTD_getCParams(options.level, frameContent, 0);
  parameters.windowLog = static_cast<unsigned>(options.windowLog);
  if (frameContent > 0) parameters = ZSTD_adjustCParams(parameters, frameContent, 0);
  return ZSTD_estimateCStreamSize_usingCParams(parameters);
}

void runWorker(BlockJob &job) {
  const bool severalFrames = job.frameEnds.size() > 1;
  ZSTD_CCtx *context = ZSTD_createCCtx();
  std::string setupError = context == nullptr ? "out of memory" : "";
  if (context != nullptr) configure(context, *job.options, severalFrames, job.innerWorkers, &setupError);
  std::vector<unsigned char> buffer(readChunkSize);
  for (;;) {
    size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(job.mutex);
      job.changed.wait(lock, [&] {
        return job.stopped || job.nextFrame >= job.frameEnds.size() || job.nextFrame < job.written + job.inFlight;
      });
      if (job.stopped || job.nextFrame >= job.frameEnds.size()) break;
      index = job.nextFrame++;
    }
    FrameResult result;
    if (!setupError.empty()) {
      result.error = setupError;
    } else {
      compressFrame(job, index, context, buffer, result);
    }
    std::lock_guard<std::mutex> lock(job.mutex);
    if (!result.error.empty()) job.stopped = true;
    result.done = true;
    job.results[index] = std::move(result);
    job.changed.notify_all();
  }
  ZSTD_freeCCtx(context);
}

struct BlockSink {
  FILE *file;
  uint64_t written = 0;
  std::string *error;
};

bool writeRaw(BlockSink &sink, const void *data, size_t size) {
  if (size > 0 && fwrite(data, 1, size, sink.file) != size) {
    *sink.error = std::string("cannot write the block: ") + strerror(errno);
    return false;
  }
  sink.written += size;
  return true;
}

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
      // CRC-32 of the content so far, followed by the slice (zlib's is the same CRC-32).
      crcs[slice.entry] = static_cast<uint32_t>(crc32_combine(crcs[slice.entry], slice.crc, static_cast<z_off_t>(slice.length)));
      doneBytes += slice.length;
      if (slice.last && crcs[slice.entry] != entries[slice.entry].crc) {
        *sink.error = "'" + entries[slice.entry].displayName + "' changed while it was packed";
        ok = false;
      }
    }
    while (doneFiles < entries.size() && job.recordStarts[doneFiles] < job.frameEnds[index]) ++doneFiles;
    progressUpdate(doneBytes, doneFiles);
    std::lock_guard<std::mutex> lock(job.mutex);
    ++job.written;
    if (!ok) job.stopped = true;
    job.changed.notify_all();
    if (!ok) return false;
  }
  return true;
}

bool writeContent(const PackOptions &options, const std::vector<PackEntry> &entries, BlockSink &sink) {
  BlockJob job;
  job.options = &options;
  job.entries = &entries;
  uint64_t at = 0;
  for (const PackEntry &entry : entries) {
    job.recordStarts.push_back(at);
    at += recordStreamLength(entry.name.size(), entry.size);
  }
  job.streamSize = at + 2;
  job.frameEnds = planFrameEnds(entries, options.frameSize);
  job.results.resize(job.frameEnds.size());
  const size_t frames = job.frameEnds.size();
  const uint64_t threads = options.threads < 1 ? 1 : static_cast<uint64_t>(options.threads);
  const uint64_t largest = frames > 1 ? (job.streamSize + frames - 1) / frames : 0;
  const uint64_t fitting = std::max<uint64_t>(1, compressorMemoryBudget / compressorMemory(options, largest));
  const uint64_t compressors = std::min(threads, fitting);
  size_t workerCount = 1;
  if (frames > 1) {
    workerCount = static_cast<size_t>(std::min<uint64_t>(compressors, frames));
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

bool packInto(const PackOptions &options, const std::vector<PackEntry> &collected, FILE *file, uint64_t *length,
              std::string *error) {
  std::vector<PackEntry> entries = collected;
  if (!checksumEntries(&entries, options.threads, error)) return false;
  groupIdenticalEntries(&entries);
  uint64_t totalBytes = 0;
  for (const PackEntry &entry : entries) totalBytes += entry.size;
  progressBegin(!options.quiet && errorStreamIsTerminal(), totalBytes, entries.size());
  BlockSink sink{file, 0, error};
  const bool ok = writeContent(options, entries, sink);
  progressEnd(ok, totalBytes, entries.size());
  *length = sink.written;
  return ok;
}

}  // namespace

bool writeBlockTo(const PackOptions &options, const std::vector<PackEntry> &entries, FILE *file, uint64_t *length,
                  std::string *error) {
  return packInto(options, entries, file, length, error) &&
         (fflush(file) == 0 || (*error = std::string("cannot write the block: ") + strerror(errno), false));
}

bool writeBlock(const PackOptions &options, const std::vector<PackEntry> &entries, std::string *error) {
  OutputFile output;
  if (!beginOutput(options.output, &output, error)) return false;
  uint64_t length = 0;
  const bool ok = packInto(options, entries, output.file, &length, error);
  return finishOutput(&output, ok, "the block", error);
}
