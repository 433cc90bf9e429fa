#include "payload/payload_stream.h"

#include <cstdlib>
#include <cstring>
// The checksum setting is part of the advanced interface of the libzstd the launcher links.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "data/build_data.h"
#include "common/fatal.h"
#include "payload/table_of_contents.h"
#include "platform/platform.h"

PayloadStream payloadStream;

static const unsigned char payloadMagic[3] = {'Z', 'Q', 'V'};

// Compressed bytes the decoder has consumed are never read again. The image's block lies in
// read-only pages of the image (on Linux, of a read-only mapping of its file), which would
// otherwise stay in memory for the whole run on top of the decoder's window, so they are handed
// back every megabyte. Only the image's pages: a block in
// other memory (the tests') is left alone.
static constexpr uint64_t inputReleaseStep = 1 << 20;
static bool releaseConsumedInput = false;
static uint64_t releasedInputEnd = 0;  // address up to which the input's pages were released

void openPayloadStream() {
  // A table that does not belong to the block beside it (its first bytes, the magic among them,
  // are fingerprinted) tells a damaged launcher, reported as such before the magic is looked at.
  TableOfContents table;
  if (attachedTableLength != 0 &&
      !openTableOfContents(attachedTableOfContents, attachedTableLength, attachedDataBlock, attachedDataLength, &table)) {
    fatalDecodeError();
  }
  openPayloadStreamOver(attachedDataBlock, attachedDataLength);
  // With a table every record is checked against it and every file written against its CRC-32:
  // the frames' content checksums, a second pass over every byte, are verified only without one.
  if (attachedTableLength != 0) {
    ZSTD_DCtx_setParameter(payloadStream.decoder, ZSTD_d_forceIgnoreChecksum, ZSTD_d_ignoreChecksum);
  }
  releaseConsumedInput = true;
  const uint64_t start = reinterpret_cast<uintptr_t>(payloadStream.input.src);
  releasedInputEnd = (start + imageReleaseGranularity - 1) / imageReleaseGranularity * imageReleaseGranularity;
}

static void releaseConsumedPages() {
  const uint64_t consumedEnd = reinterpret_cast<uintptr_t>(payloadStream.input.src) + payloadStream.input.pos;
  const uint64_t releasable = consumedEnd / imageReleaseGranularity * imageReleaseGranularity;
  if (releasable < releasedInputEnd + inputReleaseStep) return;
  releaseImagePages(reinterpret_cast<const void *>(static_cast<uintptr_t>(releasedInputEnd)),
                    releasable - releasedInputEnd);
  releasedInputEnd = releasable;
}

void openPayloadStreamOver(const unsigned char *block, uint64_t length) {
  // A block shorter than the magic is checked against its own length, never read past.
  for (uint64_t i = 0; i < sizeof payloadMagic; ++i) {
    if (i >= length || block[i] != payloadMagic[i]) fatalHeaderError();
  }
  void *windowBuffer = malloc(payloadWindowSize);
  if (windowBuffer == nullptr) fatalMemoryError();
  payloadStream.decoder = ZSTD_createDCtx();
  if (payloadStream.decoder == nullptr) fatalMemoryError();
  payloadStream.input.src = block + sizeof payloadMagic;
  payloadStream.input.size = static_cast<size_t>(length - sizeof payloadMagic);
  payloadStream.input.pos = 0;
  payloadStream.window.dst = windowBuffer;
  payloadStream.window.size = 0;
  payloadStream.window.pos = 0;
  payloadStream.windowFilled = false;
  releaseConsumedInput = false;
}

// Refills the window with one decoder call; a decoder error ends the run.
static void refillWindow() {
  ZSTD_outBuffer &window = payloadStream.window;
  window.pos = 0;
  window.size = payloadWindowSize;
  const size_t result = ZSTD_decompressStream(payloadStream.decoder, &window, &payloadStream.input);
  payloadStream.windowFilled = window.pos == payloadWindowSize;
  if (ZSTD_isError(result)) fatalDecodeError();
  window.size = window.pos;
  window.pos = 0;
  if (releaseConsumedInput) releaseConsumedPages();
}

void readPayload(void *destination, uint64_t count) {
  unsigned char *next = static_cast<unsigned char *>(destination);
  ZSTD_outBuffer &window = payloadStream.window;
  while (count > 0) {
    const uint64_t available = window.size - window.pos;
    if (available > 0) {
      const uint64_t take = count < available ? count : available;
      memcpy(next, static_cast<const unsigned char *>(window.dst) + window.pos, static_cast<size_t>(take));
      window.pos += static_cast<size_t>(take);
      next += take;
      count -= take;
    } else if (payloadStream.input.pos < payloadStream.input.size || payloadStream.windowFilled) {
      refillWindow();
    } else {
      // All input consumed and the decoder holds nothing more: the request asks past the stream.
      fatalDecodeError();
    }
  }
}

void closePayloadStream() {
  ZSTD_freeDCtx(payloadStream.decoder);
  payloadStream.decoder = nullptr;
  free(payloadStream.window.dst);
  payloadStream.window.dst = nullptr;
  payloadStream.window.size = 0;
  payloadStream.window.pos = 0;
  payloadStream.windowFilled = false;
  releaseConsumedInput = false;
}
