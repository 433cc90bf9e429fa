// Writing the block: the entry stream through Zstandard frames into a temporary file that is
// renamed into place only when complete.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <zstd.h>

#include "common/crc32.h"
#include "pack.h"
#include "pack_system.h"

uint32_t storedCrc(uint32_t crc) { return crc == 0 ? 1 : crc; }

namespace fs = std::filesystem;

namespace {

constexpr size_t readChunkSize = 1 << 20;

struct Writer {
  ZSTD_CCtx *context = nullptr;
  FILE *file = nullptr;
  std::vector<unsigned char> *memory = nullptr;  // instead of file, when packing into memory
  std::vector<unsigned char> out;
  uint64_t written = 0;  // bytes of the block written so far
  // Where the entry stream is cut into frames. With more than one frame, each declares its content
  // size, so a launcher can decode them apart from each other.
  uint64_t streamSize = 0;
  uint64_t frameCount = 1;
  uint64_t streamDone = 0;  // stream bytes given to the compressor
  uint64_t frameIndex = 0;  // the frame being written
  uint64_t frameEnd = 0;    // stream offset at which it ends
  std::string *error;
  // for the progress line
  uint64_t doneBytes = 0;
  size_t doneFiles = 0;
};

bool fail(Writer &writer, const std::string &text) {
  *writer.error = text;
  return false;
}

bool writeRaw(Writer &writer, const void *data, size_t size) {
  if (writer.memory != nullptr) {
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    writer.memory->insert(writer.memory->end(), bytes, bytes + size);
  } else if (size > 0 && fwrite(data, 1, size, writer.file) != size) {
    return fail(writer, std::string("cannot write the block: ") + strerror(errno));
  }
  writer.written += size;
  return true;
}

// Feeds bytes to the compressor (or, with data null, ends the frame) and writes what comes out.
bool compressPiece(Writer &writer, const void *data, size_t size, ZSTD_EndDirective mode) {
  ZSTD_inBuffer input{data, size, 0};
  for (;;) {
    ZSTD_outBuffer output{writer.out.data(), writer.out.size(), 0};
    const size_t remaining = ZSTD_compressStream2(writer.context, &output, &input, mode);
    if (ZSTD_isError(remaining)) return fail(writer, std::string("compression failed: ") + ZSTD_getErrorName(remaining));
    if (!writeRaw(writer, writer.out.data(), output.pos)) return false;
    const bool finished = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
    if (finished) return true;
  }
}

// The stream offset at which frame index ends: frames of equal length (the first ones one byte
// longer when the stream does not divide evenly), so the last frame is never a small remainder.
uint64_t frameEndOf(const Writer &writer, uint64_t index) {
  const uint64_t base = writer.streamSize / writer.frameCount;
  const uint64_t longer = writer.streamSize % writer.frameCount;
  return base * (index + 1) + (index + 1 < longer ? index + 1 : longer);
}

// Starts frame index, which ends at the stream offset frameEndOf(index), declaring its content size.
bool beginFrame(Writer &writer, uint64_t index) {
  const uint64_t end = frameEndOf(writer, index);
  const size_t result = ZSTD_CCtx_setPledgedSrcSize(writer.context, end - writer.streamDone);
  if (ZSTD_isError(result)) return fail(writer, std::string("cannot start a frame: ") + ZSTD_getErrorName(result));
  writer.frameIndex = index;
  writer.frameEnd = end;
  return true;
}

// Feeds stream bytes to the compressor, ending a frame and starting the next at each cut.
bool compress(Writer &writer, const void *data, size_t size, ZSTD_EndDirective mode) {
  if (writer.frameCount == 1) return compressPiece(writer, data, size, mode);
  const unsigned char *next = static_cast<const unsigned char *>(data);
  while (size > 0) {
    if (writer.streamDone + size > writer.streamSize) return fail(writer, "the stream grew while it was packed");
    const uint64_t room = writer.frameEnd - writer.streamDone;
    const size_t take = size < room ? size : static_cast<size_t>(room);
    if (!compressPiece(writer, next, take, ZSTD_e_continue)) return false;
    writer.streamDone += take;
    next += take;
    size -= take;
    if (writer.streamDone == writer.frameEnd && writer.streamDone < writer.streamSize) {
      if (!compressPiece(writer, nullptr, 0, ZSTD_e_end)) return false;
      if (!beginFrame(writer, writer.frameIndex + 1)) return false;
    }
  }
  return mode != ZSTD_e_end || compressPiece(writer, nullptr, 0, ZSTD_e_end);
}

bool compressLittleEndian(Writer &writer, uint64_t value, unsigned width) {
  unsigned char bytes[8];
  for (unsigned i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return compress(writer, bytes, width, ZSTD_e_continue);
}

// Reads a file in chunks, handing each to consume; false when it cannot be read.
template <typename Consume>
bool readFileChunks(const PackEntry &entry, std::vector<unsigned char> &buffer, std::string *error, Consume consume) {
  FILE *file = openFile(entry.source, "rb");
  if (file == nullptr) {
    *error = "cannot read '" + entry.displayName + "': " + strerror(errno);
    return false;
  }
  for (;;) {
    const size_t got = fread(buffer.data(), 1, buffer.size(), file);
    if (got > 0 && !consume(buffer.data(), got)) {
      fclose(file);
      return false;
    }
    if (got < buffer.size()) break;
  }
  const bool failed = ferror(file) != 0;
  const int readError = errno;
  fclose(file);
  if (failed) {
    *error = "cannot read '" + entry.displayName + "': " + strerror(readError);
    return false;
  }
  return true;
}

bool writeEntry(Writer &writer, const PackEntry &entry, std::vector<unsigned char> &buffer) {
  // The record's CRC precedes the content, so the file is read twice: once to measure it, once to
  // compress it. A file that changes in between is refused rather than packed inconsistently.
  uint64_t size = 0;
  uint32_t crc = 0;
  auto measure = [&](const unsigned char *data, size_t count) {
    size += count;
    crc = updateCrc32(crc, data, count);
    return true;
  };
  if (!readFileChunks(entry, buffer, writer.error, measure)) return false;
  // The frames were cut for the sizes found while collecting.
  if (size != entry.size) return fail(writer, "'" + entry.displayName + "' changed while it was packed");

  std::u16string name = entry.name;
  name.push_back(0);
  std::vector<unsigned char> nameBytes;
  for (char16_t unit : name) {
    nameBytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    nameBytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  if (!compress(writer, nameBytes.data(), nameBytes.size(), ZSTD_e_continue)) return false;
  if (!compressLittleEndian(writer, size, 8)) return false;
  if (!compressLittleEndian(writer, storedCrc(static_cast<uint32_t>(crc)), 4)) return false;

  uint64_t packedSize = 0;
  uint32_t packedCrc = 0;
  auto pack = [&](const unsigned char *data, size_t count) {
    if (packedSize + count > size) return fail(writer, "'" + entry.displayName + "' changed while it was packed");
    packedSize += count;
    packedCrc = updateCrc32(packedCrc, data, count);
    writer.doneBytes += count;
    if (!compress(writer, data, count, ZSTD_e_continue)) return false;
    progressUpdate(writer.doneBytes, writer.doneFiles);
    return true;
  };
  if (!readFileChunks(entry, buffer, writer.error, pack)) return false;
  if (packedSize != size || packedCrc != crc) return fail(writer, "'" + entry.displayName + "' changed while it was packed");
  return true;
}

bool configure(Writer &writer, const PackOptions &options) {
  struct Setting {
    ZSTD_cParameter parameter;
    int value;
    const char *what;
  };
  const Setting settings[] = {
      {ZSTD_c_compressionLevel, options.level, "compression level"},
      {ZSTD_c_windowLog, options.windowLog, "window log"},
      {ZSTD_c_checksumFlag, options.checksum ? 1 : 0, "checksum flag"},
      // One frame keeps its size out of its header, as blocks always had it; several frames declare
      // theirs, which a launcher needs to decode them apart.
      {ZSTD_c_contentSizeFlag, writer.frameCount > 1 ? 1 : 0, "content size flag"},
      {ZSTD_c_nbWorkers, options.threads, "thread count"},
  };
  for (const Setting &setting : settings) {
    const size_t result = ZSTD_CCtx_setParameter(writer.context, setting.parameter, setting.value);
    if (ZSTD_isError(result)) {
      return fail(writer, std::string("cannot set the ") + setting.what + " to " + std::to_string(setting.value) +
                              ": " + ZSTD_getErrorName(result));
    }
  }
  return true;
}

// The entry stream's length: per entry its name with terminator, size, CRC and content, then the
// end record.
uint64_t streamSizeOf(const std::vector<PackEntry> &entries) {
  uint64_t size = 2;
  for (const PackEntry &entry : entries) size += 2 * (entry.name.size() + 1) + 12 + entry.size;
  return size;
}

bool writeContent(Writer &writer, const PackOptions &options, const std::vector<PackEntry> &entries) {
  writer.streamSize = streamSizeOf(entries);
  if (options.frameSize > 0) writer.frameCount = (writer.streamSize + options.frameSize - 1) / options.frameSize;
  if (writer.frameCount == 0) writer.frameCount = 1;
  if (!configure(writer, options)) return false;
  if (writer.frameCount > 1 && !beginFrame(writer, 0)) return false;
  if (!writeRaw(writer, "ZQV", 3)) return false;
  std::vector<unsigned char> buffer(readChunkSize);
  for (const PackEntry &entry : entries) {
    if (!writeEntry(writer, entry, buffer)) return false;
    ++writer.doneFiles;
  }
  const unsigned char endRecord[2] = {0, 0};
  if (!compress(writer, endRecord, sizeof endRecord, ZSTD_e_continue)) return false;
  if (!compress(writer, nullptr, 0, ZSTD_e_end)) return false;
  // Trailer: three zero bytes, then the count of all bytes before the count itself.
  unsigned char trailer[11] = {0};
  const uint64_t before = writer.written + 3;
  for (unsigned i = 0; i < 8; ++i) trailer[3 + i] = static_cast<unsigned char>(before >> (8 * i));
  if (!writeRaw(writer, trailer, sizeof trailer)) return false;
  return true;
}

}  // namespace

bool writeBlock(const PackOptions &options, const std::vector<PackEntry> &entries, std::string *error) {
  Writer writer;
  writer.error = error;
  writer.out.resize(ZSTD_CStreamOutSize());
  uint64_t totalBytes = 0;
  for (const PackEntry &entry : entries) totalBytes += entry.size;

  OutputFile output;
  if (!beginOutput(options.output, &output, error)) return false;
  progressBegin(!options.quiet && errorStreamIsTerminal(), totalBytes, entries.size());
  writer.file = output.file;
  writer.context = ZSTD_createCCtx();
  bool ok = writer.context != nullptr;
  if (!ok) fail(writer, "out of memory");
  if (ok) ok = writeContent(writer, options, entries);
  ZSTD_freeCCtx(writer.context);
  ok = finishOutput(&output, ok, "the block", error);
  progressEnd(ok, writer.doneBytes, writer.doneFiles);
  return ok;
}

bool packBlock(const PackOptions &options, const std::vector<PackEntry> &entries, std::vector<unsigned char> *block,
               std::string *error) {
  Writer writer;
  writer.error = error;
  writer.memory = block;
  writer.out.resize(ZSTD_CStreamOutSize());
  block->clear();
  uint64_t totalBytes = 0;
  for (const PackEntry &entry : entries) totalBytes += entry.size;
  progressBegin(!options.quiet && errorStreamIsTerminal(), totalBytes, entries.size());
  writer.context = ZSTD_createCCtx();
  bool ok = writer.context != nullptr ? writeContent(writer, options, entries) : fail(writer, "out of memory");
  ZSTD_freeCCtx(writer.context);
  progressEnd(ok, writer.doneBytes, writer.doneFiles);
  return ok;
}
