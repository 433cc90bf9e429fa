// Reading a block's records from memory (record_stream.h).
#include "record_stream.h"

#include "payload/table_of_contents.h"

#include <cerrno>
#include <cstring>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "common/crc32.h"
#include "common/little_endian.h"

namespace {

constexpr int launcherWindowLogMax = 27;
constexpr uint64_t blockEndLength = 11;  // three zero bytes, then the u64 length

bool fail(RecordStream *stream, const std::string &text) {
  stream->error = text;
  return false;
}

// Decodes the next piece of the frames into the window; false at a decoding error or when the
// frames end, with the reason.
bool decodeMore(RecordStream *stream) {
  while (stream->inputPos < stream->framesLength) {
    if (!stream->frameOpen) {
      stream->frameOpen = true;
      stream->found.push_back(ListedFrame{3 + stream->inputPos, 0, 0, 0, false});
      const unsigned long long declared =
          ZSTD_getFrameContentSize(stream->frames + stream->inputPos, stream->framesLength - stream->inputPos);
      if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
        stream->found.back().declared = declared;
        stream->found.back().declares = true;
      }
    }
    ZSTD_inBuffer input{stream->frames, static_cast<size_t>(stream->framesLength), static_cast<size_t>(stream->inputPos)};
    ZSTD_outBuffer output{stream->window.data(), stream->window.size(), 0};
    const size_t result = ZSTD_decompressStream(stream->decoder, &output, &input);
    if (ZSTD_isError(result)) {
      return fail(stream, "frame " + std::to_string(stream->found.size()) + " (at block offset " +
                              std::to_string(stream->found.back().blockOffset) +
                              ") cannot be decoded: " + ZSTD_getErrorName(result));
    }
    stream->inputPos = input.pos;
    ListedFrame &frame = stream->found.back();
    frame.decoded += output.pos;
    if (result == 0) {
      stream->frameOpen = false;
      frame.blockLength = 3 + stream->inputPos - frame.blockOffset;
      if (frame.declares && frame.declared != frame.decoded) {
        return fail(stream, "frame " + std::to_string(stream->found.size()) + " declares " +
                                std::to_string(frame.declared) + " bytes but holds " + std::to_string(frame.decoded));
      }
    }
    stream->windowSize = output.pos;
    stream->windowPos = 0;
    if (output.pos > 0) return true;
    if (result != 0 && input.pos == input.size) break;
  }
  return fail(stream, "the frames end before the entry stream does");
}

}  // namespace

bool openRecordStream(const unsigned char *block, uint64_t length, RecordStream *stream) {
  if (length < 3 + blockEndLength || block[0] != 'Z' || block[1] != 'Q' || block[2] != 'V') {
    return fail(stream, "the block does not begin with its magic \"ZQV\"");
  }
  const unsigned char *end = block + length - blockEndLength;
  if (end[0] != 0 || end[1] != 0 || end[2] != 0 || littleEndianAt(end + 3, 8) != length - 8) {
    return fail(stream, "the block does not end with three zero bytes and its length less 8");
  }
  stream->decoder = ZSTD_createDCtx();
  if (stream->decoder == nullptr) return fail(stream, "out of memory for the decoder");
  ZSTD_DCtx_setParameter(stream->decoder, ZSTD_d_windowLogMax, launcherWindowLogMax);
  stream->frames = block + 3;
  stream->framesLength = length - 3 - blockEndLength;
  stream->window.resize(1 << 17);
  return true;
}

bool readRecordContent(RecordStream *stream, unsigned char *bytes, size_t count) {
  while (count > 0) {
    if (stream->windowPos == stream->windowSize && !decodeMore(stream)) return false;
    const size_t available = stream->windowSize - stream->windowPos;
    const size_t take = count < available ? count : available;
    memcpy(bytes, stream->window.data() + stream->windowPos, take);
    stream->windowPos += take;
    stream->streamOffset += take;
    bytes += take;
    count -= take;
  }
  return true;
}

bool readRecordHead(RecordStream *stream, RecordHead *head) {
  head->name.clear();
  head->streamOffset = stream->streamOffset;
  for (;;) {
    unsigned char unit[2];
    if (!readRecordContent(stream, unit, 2)) return false;
    const char16_t value = static_cast<char16_t>(unit[0] | (unit[1] << 8));
    if (value == 0) break;
    head->name.push_back(value);
    if (head->name.size() > maxNameUnits) return fail(stream, "an entry name is longer than 1023 UTF-16 units");
  }
  if (head->name.empty()) return true;
  unsigned char numbers[12];
  if (!readRecordContent(stream, numbers, sizeof numbers)) return false;
  head->size = littleEndianAt(numbers, 8) & ~linkRecordMarker;
  head->link = (littleEndianAt(numbers, 8) & linkRecordMarker) != 0;
  head->storedCrc = static_cast<uint32_t>(littleEndianAt(numbers + 8, 4));
  if (head->link && !isLinkTextSize(head->size)) return fail(stream, "a link's record has a size no link's text has");
  return true;
}

bool readRecordContentCrc(RecordStream *stream, uint64_t size, FILE *file, uint32_t *crc) {
  std::vector<unsigned char> piece(1 << 16);
  *crc = 0;
  for (uint64_t left = size; left > 0;) {
    const size_t take = left < piece.size() ? static_cast<size_t>(left) : piece.size();
    if (!readRecordContent(stream, piece.data(), take)) return false;
    *crc = updateCrc32(*crc, piece.data(), take);
    if (file != nullptr && fwrite(piece.data(), 1, take, file) != take) {
      return fail(stream, std::string("cannot write: ") + strerror(errno));
    }
    left -= take;
  }
  return true;
}

bool finishRecordStream(RecordStream *stream) {
  if (stream->windowPos != stream->windowSize) return fail(stream, "the entry stream goes on after its end record");
  // Whatever else the frames hold must decode to nothing.
  while (stream->inputPos < stream->framesLength || stream->frameOpen) {
    if (!decodeMore(stream)) {
      if (stream->inputPos >= stream->framesLength && !stream->frameOpen) break;
      if (stream->error == "the frames end before the entry stream does") {
        return fail(stream, "the last frame is cut short");
      }
      return false;
    }
    return fail(stream, "the entry stream goes on after its end record");
  }
  return true;
}

void closeRecordStream(RecordStream *stream) {
  ZSTD_freeDCtx(stream->decoder);
  stream->decoder = nullptr;
}
