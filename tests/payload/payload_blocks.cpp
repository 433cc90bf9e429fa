#include "payload_blocks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <zlib.h>
#include <zstd.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

// Drops bits above width bytes: 0x0102 with width 2 gives 02 01. Width must not exceed 8, the size
// of value.
static void appendLittleEndian(std::string *out, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t crcOf(const std::string &bytes) {
  return static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()));
}

std::string linkContentOf(const std::string &text) {
  std::string units;
  for (char c : text) units += std::string{c, '\0'};
  return units;
}

std::string makeEntryStream(const std::vector<TestEntry> &entries, bool withEndRecord) {
  std::string stream;
  for (const TestEntry &entry : entries) {
    for (char16_t unit : entry.name) appendLittleEndian(&stream, unit, 2);
    appendLittleEndian(&stream, 0, 2);
    appendLittleEndian(&stream, entry.content.size() | (entry.link ? uint64_t{1} << 63 : 0), 8);
    const uint32_t crc = crcOf(entry.content);
    appendLittleEndian(&stream, entry.crc ? *entry.crc : (crc == 0 ? 1 : crc), 4);
    stream += entry.content;
  }
  if (withEndRecord) appendLittleEndian(&stream, 0, 2);
  return stream;
}

// A fixture that cannot be made is no test at all: stop loudly.
static void check(size_t result) {
  if (!ZSTD_isError(result)) return;
  fprintf(stderr, "making a test frame failed: %s\n", ZSTD_getErrorName(result));
  abort();
}

std::string compressFrame(const std::string &data, const FrameOptions &options) {
  ZSTD_CCtx *context = ZSTD_createCCtx();
  check(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, options.level));
  check(ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0));
  if (options.windowLog != 0) check(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, options.windowLog));
  std::string frame;
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  // Without flushEvery the whole input is one piece; empty data still passes through the loop
  // once.
  const size_t piece = options.flushEvery != 0 ? options.flushEvery : data.size();
  size_t offset = 0;
  // Streaming pieces (never one ZSTD_e_end call on everything) keeps the size out of the header.
  do {
    const size_t take = std::min(piece, data.size() - offset);
    ZSTD_inBuffer input{data.data() + offset, take, 0};
    const ZSTD_EndDirective mode = options.flushEvery != 0 ? ZSTD_e_flush : ZSTD_e_continue;
    size_t remaining;
    do {
      ZSTD_outBuffer output{&buffer[0], buffer.size(), 0};
      remaining = ZSTD_compressStream2(context, &output, &input, mode);
      check(remaining);
      frame.append(buffer.data(), output.pos);
    } while (input.pos < input.size || (mode == ZSTD_e_flush && remaining != 0));
    offset += take;
  } while (offset < data.size());
  ZSTD_inBuffer none{nullptr, 0, 0};
  size_t remaining = 0;
  // Without this step, input that was not flushed stays in the context and is lost, so endFrame =
  // false belongs with flushEvery.
  if (options.endFrame) do {
    ZSTD_outBuffer output{&buffer[0], buffer.size(), 0};
    remaining = ZSTD_compressStream2(context, &output, &none, ZSTD_e_end);
    check(remaining);
    frame.append(buffer.data(), output.pos);
  } while (remaining != 0);
  ZSTD_freeCCtx(context);
  return frame;
}

std::string makeBlock(const std::string &frames, bool withTrailer) {
  std::string block = "ZQV" + frames;
  if (withTrailer) {
    block.append(3, '\0');
    // The length counts magic, frames and the three zeros but not itself: 10 bytes of frames store
    // 16 in a 24-byte block.
    appendLittleEndian(&block, block.size(), 8);
  }
  return block;
}

std::string noiseBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (char &byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a sequence repeat after few steps.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

void sendStandardOutputToStandardError() {
  // Text still buffered would otherwise come out on standard error after the switch.
  fflush(stdout);
#ifdef _WIN32
  _dup2(_fileno(stderr), _fileno(stdout));
#else
  dup2(fileno(stderr), fileno(stdout));
#endif
}

std::u16string widenAscii(const std::string &text) { return std::u16string(text.begin(), text.end()); }

std::string compressFrames(const std::string &stream, size_t frameSize, std::vector<TestFrame> *frames, int level) {
  std::string out;
  frames->clear();
  std::string buffer;
  // frameSize must be above 0 or the loop never advances. Ten bytes cut by 4 give pieces of 4, 4
  // and 2; an empty stream gives no frames.
  for (size_t at = 0; at < stream.size(); at += frameSize) {
    const size_t take = std::min(frameSize, stream.size() - at);
    buffer.resize(ZSTD_compressBound(take));
    // One call with the whole piece puts its size in the frame header.
    const size_t length = ZSTD_compress(&buffer[0], buffer.size(), stream.data() + at, take, level);
    check(length);
    // The 3 is the length of makeBlock's "ZQV", and out does not yet hold this frame: after a
    // first frame of 20 bytes the second lies at 23.
    frames->push_back(TestFrame{3 + out.size(), length, at, take});
    out.append(buffer.data(), length);
  }
  return out;
}

// Must follow the same rule as makeEntryStream, or table and stream disagree.
static uint32_t storedCrcOf(const TestEntry &entry) {
  if (entry.crc) return *entry.crc;
  const uint32_t crc = crcOf(entry.content);
  return crc == 0 ? 1 : crc;
}

std::string makeTable(const std::vector<TestEntry> &entries, const std::string &block,
                      const std::vector<TestFrame> &frames) {
  std::string table("ZQVTABLE", 8);
  bool links = false;
  for (const TestEntry &entry : entries) links = links || entry.link;
  appendLittleEndian(&table, links ? 3 : 2, 4);
  appendLittleEndian(&table, entries.size(), 4);
  appendLittleEndian(&table, block.size(), 8);
  const size_t span = block.size() < 4096 ? block.size() : 4096;
  appendLittleEndian(&table, crcOf(block.substr(0, span)), 4);
  appendLittleEndian(&table, crcOf(block.substr(block.size() - span)), 4);
  appendLittleEndian(&table, frames.size(), 4);
  appendLittleEndian(&table, 0, 4);
  uint64_t nameOffset = 40 + 24 * entries.size() + 32 * frames.size();
  for (const TestEntry &entry : entries) {
    appendLittleEndian(&table, entry.content.size(), 8);
    appendLittleEndian(&table, storedCrcOf(entry), 4);
    appendLittleEndian(&table, nameOffset, 4);
    appendLittleEndian(&table, entry.name.size(), 4);
    appendLittleEndian(&table, entry.link ? 1 : 0, 4);
    nameOffset += 2 * (entry.name.size() + 1);
  }
  for (const TestFrame &frame : frames) {
    appendLittleEndian(&table, frame.blockOffset, 8);
    appendLittleEndian(&table, frame.blockLength, 8);
    appendLittleEndian(&table, frame.streamOffset, 8);
    appendLittleEndian(&table, frame.contentSize, 8);
  }
  for (const TestEntry &entry : entries) {
    for (char16_t unit : entry.name) appendLittleEndian(&table, unit, 2);
    appendLittleEndian(&table, 0, 2);
  }
  return table;
}
