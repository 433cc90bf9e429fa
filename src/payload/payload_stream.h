// The decompressing reader over the attached data block: magic check, one 128 KiB output window,
// and reads of any size served from it in order.
#pragma once

#include <cstdint>
#include <zstd.h>

constexpr uint64_t payloadWindowSize = 131072;

struct PayloadStream {
  ZSTD_DCtx *decoder;
  ZSTD_inBuffer input;
  ZSTD_outBuffer window;
  // The last decoder call filled the window exactly, so the decoder may still hold output even
  // when all input is consumed. Kept across reads: a later read must still collect that output.
  bool windowFilled;
};

extern PayloadStream payloadStream;

// Opens the block of the image's payload region; a table beside it that is not the block's (the
// decode message), a wrong magic (the header message) or a failed allocation ends the run.
void openPayloadStream();

// Opens any block (tests); same failures as openPayloadStream.
void openPayloadStreamOver(const unsigned char *block, uint64_t length);

// Copies the next count bytes of the entry stream to destination; a damaged or short stream ends the run.
void readPayload(void *destination, uint64_t count);

// Releases the decoder and then the window.
void closePayloadStream();
