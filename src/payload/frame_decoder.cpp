// The decoder's custom allocator and its decoding into a caller's buffer are part of zstd's advanced
// interface; the launcher links libzstd statically.
#define ZSTD_STATIC_LINKING_ONLY
#include "payload/frame_decoder.h"

#include <zstd.h>

#include "platform/platform.h"

namespace {

// The decoders' own memory comes from the same large allocations as their frames' content. Each
// allocation starts with its length, which releasing needs.
constexpr size_t allocationHeader = 64;

void *allocateForDecoder(void *, size_t size) {
  unsigned char *memory = static_cast<unsigned char *>(allocateLargeMemory(size + allocationHeader));
  if (memory == nullptr) return nullptr;
  *reinterpret_cast<uint64_t *>(memory) = size + allocationHeader;
  return memory + allocationHeader;
}

void releaseForDecoder(void *, void *address) {
  if (address == nullptr) return;
  unsigned char *memory = static_cast<unsigned char *>(address) - allocationHeader;
  releaseLargeMemory(memory, *reinterpret_cast<uint64_t *>(memory));
}

// Compressed bytes fed to the decoder at a time: those consumed are handed back to the system in
// between, as the sequential reader does, so the frames in flight together hold about as little of
// the block in memory as its one decoder does.
constexpr uint64_t inputStep = uint64_t{1} << 17;

// The consumed input handed back at a time: each release makes every processor running one of
// the process's threads drop its view of those pages, so releasing at each step kept the decoders'
// processors busy answering one another.
constexpr uint64_t releaseStep = uint64_t{1} << 20;

// Hands the image's pages from start up to end back to the system as far as whole granules go;
// returns where the next release starts.
uintptr_t releaseInputUpTo(uintptr_t start, uintptr_t end) {
  const uintptr_t first = (start + imageReleaseGranularity - 1) / imageReleaseGranularity * imageReleaseGranularity;
  const uintptr_t last = end / imageReleaseGranularity * imageReleaseGranularity;
  if (last <= first) return start;
  releaseImagePages(reinterpret_cast<const void *>(first), last - first);
  return last;
}

}  // namespace

bool prepareFrameDecoder(FrameDecoder &decoder, uint64_t capacity) {
  if (decoder.context == nullptr) {
    const ZSTD_customMem memory = {allocateForDecoder, releaseForDecoder, nullptr};
    decoder.context = ZSTD_createDCtx_advanced(memory);
  }
  if (decoder.content == nullptr) {
    decoder.content = static_cast<unsigned char *>(allocateLargeMemory(capacity));
    decoder.capacity = decoder.content == nullptr ? 0 : capacity;
  }
  return decoder.context != nullptr && decoder.content != nullptr && decoder.capacity >= capacity;
}

bool decodeFrameInto(FrameDecoder &decoder, const unsigned char *source, uint64_t length, uint64_t contentSize,
                     bool releaseInput, const DecodeProgress *progress) {
  if (contentSize > decoder.capacity) return false;
  // The buffer is the decoder's window (a frame that declares its size needs no other), filled in place.
  // A frame's content checksum is not verified: a frame is decoded only through its table, and
  // every file is checked against the table's CRC-32 before it takes its name, so the checksum
  // would only repeat that check at the cost of a second pass over every byte.
  if (ZSTD_isError(ZSTD_DCtx_reset(decoder.context, ZSTD_reset_session_only)) ||
      ZSTD_isError(ZSTD_DCtx_setParameter(decoder.context, ZSTD_d_stableOutBuffer, 1)) ||
      ZSTD_isError(ZSTD_DCtx_setParameter(decoder.context, ZSTD_d_forceIgnoreChecksum, ZSTD_d_ignoreChecksum))) {
    return false;
  }
  ZSTD_outBuffer output = {decoder.content, static_cast<size_t>(contentSize), 0};
  ZSTD_inBuffer input = {source, 0, 0};
  uintptr_t released = reinterpret_cast<uintptr_t>(source);
  for (;;) {
    const uint64_t left = length - input.pos;
    input.size = input.pos + static_cast<size_t>(left < inputStep ? left : inputStep);
    const size_t before = input.pos + output.pos;
    const size_t result = ZSTD_decompressStream(decoder.context, &output, &input);
    if (ZSTD_isError(result)) return false;
    const uintptr_t consumed = reinterpret_cast<uintptr_t>(source) + input.pos;
    if (releaseInput && (consumed - released >= releaseStep || result == 0)) released = releaseInputUpTo(released, consumed);
    // The output buffer is the window: what is written there stays as it is.
    if (progress != nullptr) progress->report(progress->context, output.pos);
    if (result == 0) break;
    // Input all given and nothing moved: the frame is cut short.
    if (input.pos == length && input.pos + output.pos == before) return false;
  }
  return input.pos == length && output.pos == contentSize;
}

void releaseFrameDecoder(FrameDecoder &decoder) {
  ZSTD_freeDCtx(decoder.context);
  decoder.context = nullptr;
  releaseLargeMemory(decoder.content, decoder.capacity);
  decoder.content = nullptr;
  decoder.capacity = 0;
}
