// Fuzz target for the stream reader. The input is the block after the magic: a Zstandard frame and
// whatever follows it. The read sizes come from the input's tail (a count in the last byte, one
// size code per byte before it), then the rest is read until the stream refuses. Every byte handed
// out is compared with an independent streaming decode of the same bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zstd.h>

#include "harness.h"
#include "common/fatal.h"
#include "payload/payload_stream.h"

namespace {

// Frames may expand a few bytes into gigabytes; the reads of one input stop here.
constexpr uint64_t totalReadCap = 2u << 20;
// A window refill may decode up to a block and a window beyond what the request needs, so a
// damaged block that far ahead may legitimately fail a request the reference still serves.
constexpr uint64_t lookaheadSlack = 3 * payloadWindowSize;

constexpr uint64_t referenceCapacity = totalReadCap + lookaheadSlack + payloadWindowSize;

// The reference decodes into one buffer made once: filling a fresh one per input would cost more
// than the decoding.
struct Reference {
  ZSTD_DCtx *decoder;
  ZSTD_inBuffer input;
  unsigned char *output;
  uint64_t produced;
  bool done;
  bool error;
};

// Decodes until at least wanted bytes are out, the decoder reports an error, or it has no more.
void referenceEnsure(Reference &reference, uint64_t wanted) {
  if (wanted > referenceCapacity) wanted = referenceCapacity;
  while (!reference.done && reference.produced < wanted) {
    ZSTD_outBuffer out{reference.output + reference.produced, static_cast<size_t>(wanted - reference.produced), 0};
    const size_t inputBefore = reference.input.pos;
    const size_t result = ZSTD_decompressStream(reference.decoder, &out, &reference.input);
    reference.produced += out.pos;
    if (ZSTD_isError(result)) {
      reference.done = reference.error = true;
    } else if (out.pos == 0 && reference.input.pos == reference.input.size && inputBefore == reference.input.pos) {
      reference.done = true;
    }
  }
}

uint64_t windowRemaining() { return payloadStream.window.size - payloadStream.window.pos; }

uint64_t requestSize(unsigned char code) {
  const uint64_t argument = code >> 3;
  switch (code & 7) {
    case 0: return 0;
    case 1: return argument + 1;
    case 2: {
      // Around the end of what the window holds: the straddling cases.
      const int64_t size = static_cast<int64_t>(windowRemaining()) + static_cast<int64_t>(argument) - 16;
      return size < 0 ? 0 : static_cast<uint64_t>(size);
    }
    case 3: return payloadWindowSize + argument - 16;
    case 4: return 32768 * (argument + 1);
    case 5: return (argument + 1) * 4099;
    case 6: return 2u << (argument & 3);
    default: return payloadWindowSize * (argument % 8 + 2) + argument;
  }
}

void checkWindowInvariant() {
  if (payloadStream.window.pos > payloadStream.window.size || payloadStream.window.size > payloadWindowSize) {
    harnessViolation("window position or size out of range");
  }
  if (payloadStream.input.pos > payloadStream.input.size) harnessViolation("input position past its end");
}

// State read after a jump back lives here, outside the frame that called setjmp.
struct Run {
  unsigned char *block;
  uint64_t blockLength;
  const unsigned char *script;
  size_t scriptLength;
  size_t scriptNext;
  uint64_t delivered;
  uint64_t pendingCount;
  unsigned char *pendingBuffer;
  bool stopped;
};
Run run;
Reference reference;
uint64_t releaseCallsBefore;

bool nextRequest(uint64_t *count) {
  if (run.scriptNext < run.scriptLength) {
    *count = requestSize(run.script[run.scriptNext++]);
  } else {
    *count = 65536;
  }
  return run.delivered + *count <= totalReadCap;
}

// Reads until the stream refuses or the cap is reached; returns only normally or by the jump.
void readAll() {
  uint64_t count;
  while (nextRequest(&count)) {
    run.pendingCount = count;
    // Count 0 must not touch the destination at all, so it gets none.
    run.pendingBuffer = count == 0 ? nullptr : static_cast<unsigned char *>(malloc(count));
    readPayload(run.pendingBuffer, count);
    checkWindowInvariant();
    referenceEnsure(reference, run.delivered + count);
    if (reference.produced < run.delivered + count) {
      harnessViolation("the reader delivered bytes that the stream does not hold");
    }
    if (count != 0 && memcmp(run.pendingBuffer, reference.output + run.delivered, count) != 0) {
      harnessViolation("the reader delivered bytes that differ from the stream");
    }
    run.delivered += count;
    free(run.pendingBuffer);
    run.pendingBuffer = nullptr;
  }
}

void checkHeaderRefused(const unsigned char *block, uint64_t length) {
  failureArmed = true;
  if (setjmp(failureReturn) == 0) {
    openPayloadStreamOver(block, length);
    harnessViolation("a block without the magic was accepted");
  }
  if (lastFailure != Failure::header) harnessViolation("a wrong magic gave another failure");
}

}  // namespace

// Reads a block of several megabytes through openPayloadStream, the only path that hands consumed
// input pages back, and checks every byte and that pages were handed back at all.
void checkImageBlock() {
  const size_t contentSize = 3u << 20;
  std::vector<unsigned char> content(contentSize);
  uint32_t state = 12345;
  for (unsigned char &byte : content) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(state >> 23);
  }
  const size_t frame = ZSTD_compress(fuzzImageBlock + 3, attachedBlockCapacity - 3, content.data(), contentSize, 1);
  if (ZSTD_isError(frame)) harnessViolation("the self-check's block does not fit");
  attachedDataLength = 3 + frame;
  std::vector<unsigned char> piece(100000);
  failureArmed = true;
  if (setjmp(failureReturn) != 0) harnessViolation("the image block could not be read");
  openPayloadStream();
  for (size_t done = 0; done < contentSize; done += piece.size()) {
    const size_t count = contentSize - done < piece.size() ? contentSize - done : piece.size();
    readPayload(piece.data(), count);
    if (memcmp(piece.data(), content.data() + done, count) != 0) harnessViolation("the image block read wrong");
  }
  failureArmed = false;
  closePayloadStream();
  if (releasedImageBytes < (1u << 20)) harnessViolation("no consumed pages of the image block were handed back");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  checkImageBlock();
  // The magic check is not reachable from the fuzzed bytes, so its refusals are checked once here.
  static const unsigned char wrong[][3] = {{'X', 'Q', 'V'}, {'Z', 'X', 'V'}, {'Z', 'Q', 'X'}};
  for (const auto &block : wrong) checkHeaderRefused(block, 3);
  checkHeaderRefused(reinterpret_cast<const unsigned char *>("ZQ"), 2);
  checkHeaderRefused(nullptr, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy makes any read past the block's end an address-sanitizer report.
  run = Run{};
  run.blockLength = size + 3;
  run.block = static_cast<unsigned char *>(malloc(run.blockLength));
  memcpy(run.block, "ZQV", 3);
  if (size != 0) memcpy(run.block + 3, data, size);
  if (size != 0) {
    run.scriptLength = data[size - 1] % 33;
    if (run.scriptLength > size - 1) run.scriptLength = size - 1;
    run.script = data + size - 1 - run.scriptLength;
  }

  static unsigned char *const referenceOutput = static_cast<unsigned char *>(malloc(referenceCapacity));
  reference = Reference{};
  reference.output = referenceOutput;
  reference.decoder = ZSTD_createDCtx();
  reference.input = ZSTD_inBuffer{run.block + 3, size, 0};

  releaseCallsBefore = releaseCalls;
  lastFailure = Failure::none;
  failureArmed = true;
  if (setjmp(failureReturn) == 0) {
    openPayloadStreamOver(run.block, run.blockLength);
    checkWindowInvariant();
    readAll();
    failureArmed = false;
  } else {
    if (lastFailure != Failure::decode) {
      fprintf(stderr, "unexpected reporter %s\n", failureName(lastFailure));
      harnessViolation("the reader ended with a failure other than the decode failure");
    }
    // Refusing is right only when the stream cannot serve the request, or the decoder meets damage
    // within the span a window refill may decode ahead.
    const uint64_t wanted = run.delivered + run.pendingCount;
    referenceEnsure(reference, wanted + lookaheadSlack);
    const bool short_ = reference.produced < wanted;
    if (!short_ && !reference.error) {
      fprintf(stderr, "delivered %llu, asked %llu, reference holds %llu without error\n",
              static_cast<unsigned long long>(run.delivered), static_cast<unsigned long long>(run.pendingCount),
              static_cast<unsigned long long>(reference.produced));
      harnessViolation("the reader refused bytes that the stream holds");
    }
    free(run.pendingBuffer);
    run.pendingBuffer = nullptr;
  }
  closePayloadStream();
  if (releaseCalls != releaseCallsBefore) harnessViolation("pages released for a block opened by openPayloadStreamOver");
  if (payloadStream.decoder != nullptr || payloadStream.window.dst != nullptr) {
    harnessViolation("closePayloadStream left state behind");
  }
  ZSTD_freeDCtx(reference.decoder);
  reference = Reference{};
  if (outstandingDecoderBlocks() != 0) harnessViolation("a decoder's buffers were not released");
  free(run.block);
  return 0;
}
