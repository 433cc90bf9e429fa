// Decoding one Zstandard frame that declares its content size straight into a buffer of its own,
// on huge pages where the system offers them.
#pragma once

#include <cstdint>

struct ZSTD_DCtx_s;

struct FrameDecoder {
  ZSTD_DCtx_s *context;
  unsigned char *content;  // the last frame's content
  uint64_t capacity;       // the buffer's size in bytes
};

// Gives decoder its context and a buffer of capacity bytes, unless it has them; false when memory
// runs out. Safe to call on several threads at once, each with a decoder of its own.
bool prepareFrameDecoder(FrameDecoder &decoder, uint64_t capacity);

// Told, as decoding goes on, how many bytes of the content are final (they never change again).
struct DecodeProgress {
  void (*report)(void *context, uint64_t decodedBytes);
  void *context;
};

// Decodes the frame of length bytes at source into decoder.content; false unless it decodes to
// exactly contentSize bytes (at most the buffer's capacity). With releaseInput, source lies in the
// image's read-only pages, which are handed back as they are consumed. progress, when given, is
// told after each step how much of the content is decoded.
bool decodeFrameInto(FrameDecoder &decoder, const unsigned char *source, uint64_t length, uint64_t contentSize,
                     bool releaseInput, const DecodeProgress *progress = nullptr);

// Releases the context and the buffer; an unprepared decoder is left as it is.
void releaseFrameDecoder(FrameDecoder &decoder);
