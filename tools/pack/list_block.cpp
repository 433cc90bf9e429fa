// Listing a block: every entry with its size and CRC-32, checked the way the launcher reads it.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cerrno>
// The frame header reader is part of the advanced interface, which Debian's libzstd exports too.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "common/crc32.h"
#include "common/little_endian.h"
#include "pack.h"
#include "pack_system.h"
#include "payload/safe_entry_names.h"
#include "payload/table_of_contents.h"
#include "platform/posix_text.h"

namespace {

// The largest window accepted, as a power of two: 2^27 is 134217728 bytes, the same 128 MiB as
// maxFrameSize.
constexpr size_t launcherWindowLogMax = 27;
constexpr size_t inputChunkSize = 1 << 20;
// Bytes kept ahead of the decoder, so a frame header or a trailer is always whole in the buffer.
constexpr size_t inputReserve = 1 << 16;

struct Reader {
  ZSTD_DCtx *decoder = nullptr;
  ZSTD_inBuffer input{nullptr, 0, 0};
  std::vector<unsigned char> window = std::vector<unsigned char>(131072);
  std::string *error = nullptr;
  FILE *file = nullptr;  // the block read in pieces; null when input holds all of it
  std::vector<unsigned char> inputBuffer;
  uint64_t inputBase = 3;  // the block offset of input.src's first byte
  bool endOfFile = true;
  size_t windowSize = 0;  // valid bytes
  size_t windowPos = 0;   // bytes handed out
  bool filled = false;
  bool frameDone = false;  // the last decoder call finished the frame
  bool frameOpen = false;  // a frame has begun and not ended
  std::vector<ListedFrame> *frames = nullptr;
  bool print = false;  // each entry's line goes to standard output as it is read
  std::vector<unsigned char> *firstContent = nullptr;  // the first entry's content, when wanted
  uint64_t firstContentLimit = 0;  // about this much of it is kept
};

bool fail(Reader &reader, const std::string &text) {
  *reader.error = text;
  return false;
}

// Keeps at least inputReserve bytes (or the rest of the file) ahead of the decoder.
bool topUp(Reader &reader) {
  if (reader.file == nullptr || reader.endOfFile || reader.input.size - reader.input.pos >= inputReserve) return true;
  const size_t left = reader.input.size - reader.input.pos;
  // The unread tail moves to the front to make room. With input.pos at 1000000 of 1048576 bytes,
  // 48576 remain, inputBase grows by 1000000 and up to 1000000 new bytes are read. The two ranges
  // can overlap, hence memmove.
  memmove(reader.inputBuffer.data(), reader.inputBuffer.data() + reader.input.pos, left);
  reader.inputBase += reader.input.pos;
  const size_t got = fread(reader.inputBuffer.data() + left, 1, reader.inputBuffer.size() - left, reader.file);
  // A short fread means either an error or the end of the file, and only ferror tells them apart.
  if (got < reader.inputBuffer.size() - left) {
    if (ferror(reader.file)) return fail(reader, std::string("cannot read the block: ") + strerror(errno));
    reader.endOfFile = true;
  }
  reader.input = ZSTD_inBuffer{reader.inputBuffer.data(), left + got, 0};
  return true;
}

// Returns false at a decoder error; otherwise the window holds what one decoder call produced.
bool refill(Reader &reader) {
  if (!topUp(reader)) return false;
  const unsigned char *at = static_cast<const unsigned char *>(reader.input.src) + reader.input.pos;
  const size_t left = reader.input.size - reader.input.pos;
  // The frame is recorded before the decoder runs, while input.pos still points at its header;
  // afterwards its offset and declared size could no longer be read here.
  if (!reader.frameOpen) {
    reader.frameOpen = true;
    if (reader.frames != nullptr) {
      const unsigned long long declared = ZSTD_getFrameContentSize(at, left);
      const bool known = declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR;
      reader.frames->push_back(ListedFrame{reader.inputBase + reader.input.pos, 0, 0, known ? declared : 0, known});
    }
  }
  // The window is overwritten from its start, so callers must have used up, or checked for, the
  // bytes of the previous call.
  ZSTD_outBuffer output{reader.window.data(), reader.window.size(), 0};
  const size_t result = ZSTD_decompressStream(reader.decoder, &output, &reader.input);
  if (ZSTD_isError(result)) return fail(reader, std::string("the frame cannot be decoded: ") + ZSTD_getErrorName(result));
  reader.filled = output.pos == output.size;
  // A result of 0 means that the frame is fully decoded and flushed. Another call would start on
  // whatever follows, so callers check for a next frame first.
  reader.frameDone = result == 0;
  reader.windowSize = output.pos;
  reader.windowPos = 0;
  if (reader.frames != nullptr) {
    ListedFrame &frame = reader.frames->back();
    frame.decoded += output.pos;
    // The length is known only now: a frame begun at offset 3 that ends with inputBase 3 and
    // input.pos 500 is 500 bytes long.
    if (reader.frameDone) frame.blockLength = reader.inputBase + reader.input.pos - frame.blockOffset;
  }
  if (reader.frameDone) reader.frameOpen = false;
  return true;
}

// True when, at a frame's end, another Zstandard frame follows in the input.
bool nextFrameFollows(Reader &reader) {
  if (!topUp(reader)) return false;
  const unsigned char *rest = static_cast<const unsigned char *>(reader.input.src) + reader.input.pos;
  const size_t left = reader.input.size - reader.input.pos;
  // The trailer starts with zero bytes and so does not match a frame's four-byte magic number.
  // ZSTD_isFrame also accepts skippable frames, which are excluded separately.
  return left >= 4 && ZSTD_isFrame(rest, left) != 0 && ZSTD_isSkippableFrame(rest, left) == 0;
}

// Until the end of the file has been seen, an empty buffer does not mean that the input is used
// up.
bool moreInput(const Reader &reader) { return reader.input.pos < reader.input.size || !reader.endOfFile; }

// Copies count decoded bytes, calling refill whenever the window runs dry, so a name, number or
// content may straddle windows and frames. A refill that yields nothing is harmless, as the loop
// tests the state again.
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
    } else if ((!reader.frameDone && (moreInput(reader) || reader.filled)) ||
               (reader.frameDone && nextFrameFollows(reader))) {
      // A block may hold the stream in several frames: the next one goes on where one ended.
      if (!refill(reader)) return false;
    } else {
      // nextFrameFollows also returns false when reading the file failed. That message is already
      // set and must not be replaced by the one below.
      if (!reader.error->empty()) return false;
      return fail(reader, "the frame ends before the entry stream does");
    }
  }
  return true;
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
    const bool link = (littleEndianAt(numbers, 8) & linkRecordMarker) != 0;
    const uint64_t size = littleEndianAt(numbers, 8) & ~linkRecordMarker;
    const uint32_t stored = static_cast<uint32_t>(littleEndianAt(numbers + 8, 4));
    if (link && !isLinkTextSize(size)) return fail(reader, "the link '" + display + "' has a size no link's text has");
    uint32_t crc = 0;
    std::vector<unsigned char> linkContent;
    const bool keep = first && reader.firstContent != nullptr;
    for (uint64_t remaining = size; remaining > 0;) {
      const size_t take = remaining < chunk.size() ? static_cast<size_t>(remaining) : chunk.size();
      if (!readExact(reader, chunk.data(), take)) return false;
      crc = updateCrc32(crc, chunk.data(), take);
      if (link) linkContent.insert(linkContent.end(), chunk.begin(), chunk.begin() + take);
      if (keep && reader.firstContent->size() < reader.firstContentLimit) {
        reader.firstContent->insert(reader.firstContent->end(), chunk.begin(), chunk.begin() + take);
      }
      remaining -= take;
    }
    ListedEntry entry{name, size, stored, link, {}};
    if (link && !linkTextOf(name, linkContent, &entry.linkText) && stored == storedCrc(crc)) {
      return fail(reader, "the link '" + display + "' leads out of the folder");
    }
    if (listed != nullptr) listed->push_back(entry);
    if (reader.print) {
      printf("%s\t%" PRIu64 "\t%08" PRIx32 "%s\n", display.c_str(), size, stored, linkColumn(entry).c_str());
    }
    if (stored != storedCrc(static_cast<uint32_t>(crc))) {
      return fail(reader, "the CRC-32 of '" + display + "' does not match its content");
    }
  }
}

// Decodes the block from its magic on (the first three bytes are checked by the caller), lists
// its entries and checks that the trailer ends it.
bool readBlock(Reader &reader, uint64_t blockSize, std::vector<ListedEntry> *listed) {
  if (!topUp(reader)) return false;
  ZSTD_frameHeader header;
  const size_t headerResult = ZSTD_getFrameHeader(&header, static_cast<const unsigned char *>(reader.input.src) +
                                                               reader.input.pos, reader.input.size - reader.input.pos);
  // A positive result means that the header needs more bytes than there are. With inputReserve
  // bytes ahead, that happens only when the block itself is too short.
  if (ZSTD_isError(headerResult) || headerResult != 0 || header.frameType != ZSTD_frame) {
    return fail(reader, "no Zstandard frame follows the magic");
  }
  if (header.windowSize > (1ull << launcherWindowLogMax)) {
    return fail(reader, "the frame's window of " + std::to_string(header.windowSize) +
                            " bytes is above the launcher's limit of 2^27");
  }
  bool ok = listEntries(reader, listed);
  // Nothing may follow the end record inside the frame, and the frame must end.
  if (ok && reader.windowPos < reader.windowSize) ok = fail(reader, "the frame holds data after the end record");
  // The entries can be complete before the decoder has reached the frame's end, for example when
  // only its checksum is left. Each further call may consume input but must produce no content.
  while (ok && !reader.frameDone) {
    if (!moreInput(reader)) {
      ok = fail(reader, "the frame is cut short");
    } else if (!refill(reader)) {
      ok = false;
    } else if (reader.windowSize > 0) {
      ok = fail(reader, "the frame holds data after the end record");
    }
  }
  // Tops up again so that the whole trailer is in the buffer before its bytes are read.
  if (!ok || !topUp(reader)) return false;

  const uint64_t frameEnd = reader.inputBase + reader.input.pos;
  const unsigned char *trailer = static_cast<const unsigned char *>(reader.input.src) + reader.input.pos;
  const size_t left = reader.input.size - reader.input.pos;
  // The eleven bytes are three zeros and an eight-byte length. In a block of 1000 bytes the last
  // frame must end at 989 and the stored length must be 992. The count of bytes left is tested
  // before the trailer is indexed.
  if (blockSize - frameEnd != 11 || left != 11 || !reader.endOfFile || trailer[0] != 0 || trailer[1] != 0 ||
      trailer[2] != 0 || littleEndianAt(trailer + 3, 8) != blockSize - 8) {
    return fail(reader, "the block does not end with three zero bytes and its length less 8");
  }
  return true;
}

}  // namespace

bool linkTextOf(const std::u16string &name, const std::vector<unsigned char> &content, std::u16string *text) {
  char16_t units[linkTextCapacity];
  if (!decodeLinkText(name.c_str(), content.data(), content.size(), units)) return false;
  *text = units;
  return true;
}

std::string linkColumn(const ListedEntry &entry) {
  if (!entry.link) return "";
  std::string text;
  textToSystemBytes(entry.linkText.c_str(), &text);
  return "\t-> " + text;
}

bool listBlock(const std::filesystem::path &path, std::string *error, std::vector<ListedEntry> *listed) {
  FILE *file = openFile(path, "rb");
  std::error_code code;
  const uint64_t size = std::filesystem::file_size(path, code);
  if (file == nullptr || code) {
    if (file != nullptr) fclose(file);
    *error = "cannot read the block '" + path.u8string() + "'";
    return false;
  }
  // The size and the open file are passed on together; passing no frame list makes refill skip the
  // frame records.
  const bool ok = listBlockFile(file, size, path.u8string(), error, listed, nullptr);
  fclose(file);
  return ok;
}

bool listBlockFile(FILE *file, uint64_t blockSize, const std::string &blockName, std::string *error,
                   std::vector<ListedEntry> *listed, std::vector<ListedFrame> *frames,
                   std::vector<unsigned char> *firstContent, uint64_t firstContentLimit) {
  error->clear();
  if (firstContent != nullptr) firstContent->clear();
  unsigned char magic[3] = {0, 0, 0};
  if (!seekFile(file, 0)) {
    *error = "cannot read the block '" + blockName + "': " + strerror(errno);
    return false;
  }
  const size_t got = fread(magic, 1, sizeof magic, file);
  if (got != sizeof magic && ferror(file)) {
    *error = "cannot read the block '" + blockName + "': " + strerror(errno);
    return false;
  }
  if (blockSize < 3 || got != sizeof magic || memcmp(magic, "ZQV", 3) != 0) {
    *error = "'" + blockName + "' does not begin with the magic ZQV";
    return false;
  }
  Reader reader;
  reader.decoder = ZSTD_createDCtx();
  reader.error = error;
  reader.file = file;
  reader.inputBuffer.resize(inputChunkSize);
  reader.input.src = reader.inputBuffer.data();
  reader.endOfFile = false;
  reader.frames = frames;
  reader.print = listed == nullptr;
  reader.firstContent = firstContent;
  reader.firstContentLimit = firstContentLimit;
  if (frames != nullptr) frames->clear();
  const bool ok = reader.decoder != nullptr ? readBlock(reader, blockSize, listed) : fail(reader, "out of memory");
  ZSTD_freeDCtx(reader.decoder);
  return ok;
}

bool listBlockBytes(const std::vector<unsigned char> &block, const std::string &blockName, std::string *error,
                    std::vector<ListedEntry> *listed, std::vector<ListedFrame> *frames, bool print) {
  error->clear();
  if (block.size() < 3 || memcmp(block.data(), "ZQV", 3) != 0) {
    *error = "'" + blockName + "' does not begin with the magic ZQV";
    return false;
  }
  Reader reader;
  reader.decoder = ZSTD_createDCtx();
  reader.error = error;
  reader.input = ZSTD_inBuffer{block.data() + 3, block.size() - 3, 0};
  reader.frames = frames;
  reader.print = print;
  if (frames != nullptr) frames->clear();
  const bool ok = reader.decoder != nullptr ? readBlock(reader, block.size(), listed) : fail(reader, "out of memory");
  ZSTD_freeDCtx(reader.decoder);
  return ok;
}
