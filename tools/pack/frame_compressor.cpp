// Compressing frames: the records of a stream range read from their files and fed to Zstandard.
#include "frame_compressor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
// The parameter and memory estimates are part of the advanced interface of the packer's zstd.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "common/crc32.h"
#include "pack_system.h"
#include "payload/table_of_contents.h"

namespace {

constexpr size_t readChunkSize = 1 << 20;
// What the compressors and the frames they made may take together. Past it fewer frames are
// compressed at once: the bytes stay the same, the pack takes longer, and its memory stays
// bounded whatever the input (below 512 MiB with the packer's own).
constexpr uint64_t compressorMemoryBudget = uint64_t{448} << 20;
// The share of a block of one frame that each of Zstandard's own workers takes at a time.
constexpr uint64_t innerJobSize = uint64_t{32} << 20;

bool compressInto(ZSTD_CCtx *context, const void *data, size_t size, ZSTD_EndDirective mode, FrameResult &result) {
  std::vector<unsigned char> &out = result.bytes;
  ZSTD_inBuffer input{data, size, 0};
  for (;;) {
    const size_t room = ZSTD_CStreamOutSize();
    const size_t before = out.size();
    out.resize(before + room);
    ZSTD_outBuffer output{out.data() + before, room, 0};
    const size_t remaining = ZSTD_compressStream2(context, &output, &input, mode);
    out.resize(before + output.pos);
    result.compressedSize += output.pos;
    if (result.drain != nullptr && !out.empty() && !writeRaw(*result.drain, out.data(), out.size())) {
      result.error = *result.drain->error;
      return false;
    }
    if (result.countOnly || result.drain != nullptr) out.clear();
    if (ZSTD_isError(remaining)) {
      result.error = std::string("compression failed: ") + ZSTD_getErrorName(remaining);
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
  putLittleEndian(header, entry.link ? entry.size | linkRecordMarker : entry.size, 8);
  putLittleEndian(header, storedCrc(entry.crc), 4);
  return header;
}

// Compresses count bytes of entry's content from offset; the slice's CRC goes to *slice.
bool compressContent(ZSTD_CCtx *context, const PackEntry &entry, uint64_t offset, uint64_t count,
                     std::vector<unsigned char> &buffer, FrameResult &result, Slice *slice) {
  if (entry.link) {
    const unsigned char *text = entry.linkText.data() + offset;
    slice->crc = updateCrc32(slice->crc, text, static_cast<size_t>(count));
    return compressInto(context, text, static_cast<size_t>(count), ZSTD_e_continue, result);
  }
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
    ok = compressInto(context, buffer.data(), got, ZSTD_e_continue, result);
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
  const uint64_t begin = job.frameBegins[index];
  const uint64_t end = job.frameEnds[index];
  result.countOnly = job.trial;
  result.drain = job.drain;
  // Room for the whole frame at once: a growing buffer would hold its old and new copies together.
  if (!result.countOnly && result.drain == nullptr) result.bytes.reserve(ZSTD_compressBound(end - begin) + ZSTD_CStreamOutSize());
  ZSTD_CCtx_reset(context, ZSTD_reset_session_only);
  // One frame keeps its size out of its header, as blocks always had it; several frames declare
  // theirs, which a launcher needs to decode them apart.
  if (job.severalFrames) {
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
                      ZSTD_e_continue, result)) {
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
                      result)) {
      return false;
    }
  }
  return compressInto(context, nullptr, 0, ZSTD_e_end, result);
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
      // Zstandard's own jobs would otherwise be four windows long (512 MiB at the largest), each
      // held as input and output at once: a block of one frame of 1 GiB took 3 GiB.
      {ZSTD_c_jobSize, innerWorkers > 0 ? static_cast<int>(innerJobSize) : 0, "job size"},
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

}  // namespace

void runWorker(BlockJob &job) {
  ZSTD_CCtx *context = ZSTD_createCCtx();
  std::string setupError = context == nullptr ? "out of memory" : "";
  if (context != nullptr) configure(context, *job.options, job.severalFrames, job.innerWorkers, &setupError);
  // A quick trial finds the matches that only a long window gives, which cuts lose, as level 19 does.
  if (context != nullptr && job.longMatching) ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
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

// Fills the job's record offsets for entries.
void startJob(BlockJob &job, const PackOptions &options, const std::vector<PackEntry> &entries) {
  job.options = &options;
  job.entries = &entries;
  uint64_t at = 0;
  for (const PackEntry &entry : entries) {
    job.recordStarts.push_back(at);
    at += recordStreamLength(entry.name.size(), entry.size);
  }
  job.streamSize = at + 2;
}

// Sets the job's frames: ranges of the stream, which follow each other unless it is a trial.
void setFrames(BlockJob &job, const std::vector<uint64_t> &begins, const std::vector<uint64_t> &ends) {
  job.frameBegins = begins;
  job.frameEnds = ends;
  job.results.clear();
  job.results.resize(ends.size());
}

// How many compressors run at once: as many as the threads, the frames and the memory allow.
uint64_t compressorCount(const BlockJob &job, const PackOptions &options) {
  uint64_t largest = 0;
  for (size_t i = 0; i < job.frameEnds.size(); ++i) largest = std::max(largest, job.frameEnds[i] - job.frameBegins[i]);
  const uint64_t threads = options.threads < 1 ? 1 : static_cast<uint64_t>(options.threads);
  uint64_t memory = compressorMemory(options, job.severalFrames || job.trial ? largest : 0);
  // A frame's bytes stay in memory until every frame before it is written, and a frame of
  // incompressible content is as large as its content: each frame in flight holds them too.
  if (job.severalFrames && !job.trial) memory += ZSTD_compressBound(largest) + ZSTD_CStreamOutSize();
  return std::min(threads, std::max<uint64_t>(1, compressorMemoryBudget / memory));
}

