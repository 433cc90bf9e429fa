// Listing a block: every entry with its size and CRC-32, checked the way the launcher reads it.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
// The frame header reader is part of the advanced interface, which Debian's libzstd exports too.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "common/crc32.h"
#include "pack.h"
#include "platform/posix_text.h"

namespace {

constexpr size_t launcherWindowLogMax = 27;

struct Reader {
  ZSTD_DCtx *decoder;
  ZSTD_inBuffer input;
  std::vector<unsigned char> window;
  size_t windowSize = 0;  // valid bytes
  size_t windowPos = 0;   // bytes handed out
  bool filled = false;
  bool frameDone = false;  // the last decoder call finished the frame
  std::string *error;
  std::vector<unsigned char> *firstContent = nullptr;  // the first entry's content, when wanted
};

bool fail(Reader &reader, const std::string &text) {
  *reader.error = text;
  return false;
}

// Returns false at a decoder error; otherwise the window holds what one decoder call produced.
bool refill(Reader &reader) {
  ZSTD_outBuffer output{reader.window.data(), reader.window.size(), 0};
  const size_t result = ZSTD_decompressStream(reader.decoder, &output, &reader.input);
  if (ZSTD_isError(result)) return fail(reader, std::string("the frame cannot be decoded: ") + ZSTD_getErrorName(result));
  reader.filled = output.pos == output.size;
  reader.frameDone = result == 0;
  reader.windowSize = output.pos;
  reader.windowPos = 0;
  return true;
}

// True when, at a frame's end, another Zstandard frame follows in the input.
bool nextFrameFollows(const Reader &reader) {
  const unsigned char *rest = static_cast<const unsigned char *>(reader.input.src) + reader.input.pos;
  const size_t left = reader.input.size - reader.input.pos;
  return left >= 4 && ZSTD_isFrame(rest, left) != 0 && ZSTD_isSkippableFrame(rest, left) == 0;
}

bool readExact(Reader &reader, void *destination, size_t count) {
  unsigned char *next = static_cast<unsigned char *>(destination);
  while (count > 0) {
    const size_t available = reader.windowSize - reader.windowPos;
    if (available > 0) {
      const size_t take = count < available ? count : available;
      if (next != nullptr) {
        memcpy(next, reader.window.data() + reader.windowPos, take);
        next += take;
      }
      reader.windowPos += take;
      count -= take;
    } else if ((!reader.frameDone && (reader.input.pos < reader.input.size || reader.filled)) ||
               (reader.frameDone && nextFrameFollows(reader))) {
      // A block may hold the stream in several frames: the next one goes on where one ended.
      if (!refill(reader)) return false;
    } else {
      return fail(reader, "the frame ends before the entry stream does");
    }
  }
  return true;
}

uint64_t littleEndian(const unsigned char *bytes, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

bool listEntries(Reader &reader, std::vector<ListedEntry> *listed) {
  std::vector<unsigned char> chunk(1 << 16);
  for (bool first = true;; first = false) {
    std::u16string name;
    for (;;) {
      unsigned char unit[2];
      if (!readExact(reader, unit, 2)) return false;
      const char16_t value = static_cast<char16_t>(unit[0] | (unit[1] << 8));
      if (value == 0) break;
      name.push_back(value);
      if (name.size() > maxNameUnits) return fail(reader, "an entry name is longer than 1023 UTF-16 units");
    }
    if (name.empty()) return true;
    std::string display;
    if (!utf16ToUtf8(name.c_str(), &display)) return fail(reader, "an entry name is not valid UTF-16");
    unsigned char numbers[12];
    if (!readExact(reader, numbers, sizeof numbers)) return false;
    const uint64_t size = littleEndian(numbers, 8);
    const uint32_t stored = static_cast<uint32_t>(littleEndian(numbers + 8, 4));
    uint32_t crc = 0;
    const bool keep = first && reader.firstContent != nullptr;
    for (uint64_t remaining = size; remaining > 0;) {
      const size_t take = remaining < chunk.size() ? static_cast<size_t>(remaining) : chunk.size();
      if (!readExact(reader, chunk.data(), take)) return false;
      crc = updateCrc32(crc, chunk.data(), take);
      if (keep && reader.firstContent->size() < firstContentMax) {
        reader.firstContent->insert(reader.firstContent->end(), chunk.begin(), chunk.begin() + take);
      }
      remaining -= take;
    }
    if (listed != nullptr) {
      listed->push_back(ListedEntry{name, size, stored});
    } else {
      printf("%s\t%" PRIu64 "\t%08" PRIx32 "\n", display.c_str(), size, stored);
    }
    if (stored != storedCrc(static_cast<uint32_t>(crc))) {
      return fail(reader, "the CRC-32 of '" + display + "' does not match its content");
    }
  }
}

}  // namespace

bool listBlock(const std::filesystem::path &path, std::string *error, std::vector<ListedEntry> *listed) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read the block '" + path.u8string() + "'";
    return false;
  }
  const std::vector<unsigned char> block((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return listBlockBytes(block, path.u8string(), error, listed);
}

bool listBlockBytes(const std::vector<unsigned char> &block, const std::string &blockName, std::string *error,
                    std::vector<ListedEntry> *listed, std::vector<unsigned char> *firstContent) {
  if (firstContent != nullptr) firstContent->clear();
  if (block.size() < 3 || memcmp(block.data(), "ZQV", 3) != 0) {
    *error = "'" + blockName + "' does not begin with the magic ZQV";
    return false;
  }
  ZSTD_frameHeader header;
  const size_t headerResult = ZSTD_getFrameHeader(&header, block.data() + 3, block.size() - 3);
  if (ZSTD_isError(headerResult) || headerResult != 0 || header.frameType != ZSTD_frame) {
    *error = "no Zstandard frame follows the magic";
    return false;
  }
  if (header.windowSize > (1ull << launcherWindowLogMax)) {
    *error = "the frame's window of " + std::to_string(header.windowSize) + " bytes is above the launcher's limit of 2^27";
    return false;
  }

  Reader reader{ZSTD_createDCtx(), {block.data() + 3, block.size() - 3, 0}, std::vector<unsigned char>(131072), 0, 0,
                false, false, error, firstContent};
  bool ok = reader.decoder != nullptr ? listEntries(reader, listed) : fail(reader, "out of memory");
  // Nothing may follow the end record inside the frame, and the frame must end.
  if (ok && reader.windowPos < reader.windowSize) ok = fail(reader, "the frame holds data after the end record");
  while (ok && !reader.frameDone) {
    if (reader.input.pos == reader.input.size) {
      ok = fail(reader, "the frame is cut short");
    } else if (!refill(reader)) {
      ok = false;
    } else if (reader.windowSize > 0) {
      ok = fail(reader, "the frame holds data after the end record");
    }
  }
  ZSTD_freeDCtx(reader.decoder);
  if (!ok) return false;

  const size_t frameEnd = 3 + reader.input.pos;
  const size_t trailerSize = block.size() - frameEnd;
  if (trailerSize != 11 || block[frameEnd] != 0 || block[frameEnd + 1] != 0 || block[frameEnd + 2] != 0 ||
      littleEndian(block.data() + frameEnd + 3, 8) != block.size() - 8) {
    *error = "the block does not end with three zero bytes and its length less 8";
    return false;
  }
  return true;
}

size_t countFrames(const std::vector<unsigned char> &block) {
  if (block.size() < 14) return 0;
  size_t frames = 0;
  for (size_t at = 3; at < block.size() - 11; ++frames) {
    const size_t size = ZSTD_findFrameCompressedSize(block.data() + at, block.size() - 11 - at);
    if (ZSTD_isError(size)) return 0;
    at += size;
  }
  return frames;
}
