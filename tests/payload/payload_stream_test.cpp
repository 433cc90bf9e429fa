// The stream reader over crafted blocks: window boundaries, decoder calls that produce nothing or
// fill the window exactly, and every way a block can fail.
#include <gtest/gtest.h>
#include <zstd.h>

#include "payload/payload_stream.h"
#include "payload_blocks.h"

namespace {

const char decodeMessage[] = "Error, couldn't decode attached data\\.";
const char headerMessage[] = "Error, couldn't find attached data header\\.";

// The stream keeps pointers into the block: every block of a test lives as long as the test.
const unsigned char *bytesOf(const std::string &block) {
  return reinterpret_cast<const unsigned char *>(block.data());
}

// Opens block, reads it in requests of the given sizes (cycled) until total bytes, and returns them.
std::string readInRequests(const std::string &block, const std::vector<size_t> &sizes, size_t total) {
  openPayloadStreamOver(bytesOf(block), block.size());
  std::string out(total, '\0');
  size_t done = 0;
  for (size_t i = 0; done < total; ++i) {
    const size_t take = std::min(sizes[i % sizes.size()], total - done);
    readPayload(&out[done], take);
    done += take;
  }
  closePayloadStream();
  return out;
}

// Fails the fixture check unless the first decoder call over frames behaves as described.
struct FirstCall {
  size_t produced;
  size_t consumed;
};
FirstCall firstDecoderCall(const std::string &frames) {
  ZSTD_DCtx *decoder = ZSTD_createDCtx();
  std::string window(payloadWindowSize, '\0');
  ZSTD_inBuffer input{frames.data(), frames.size(), 0};
  ZSTD_outBuffer output{&window[0], window.size(), 0};
  const size_t result = ZSTD_decompressStream(decoder, &output, &input);
  ZSTD_freeDCtx(decoder);
  EXPECT_FALSE(ZSTD_isError(result));
  return {output.pos, input.pos};
}

std::string mixedContent(size_t size) {
  // Runs of noise and of repeated text, so both long matches and literals cross window ends.
  std::string content;
  for (uint32_t part = 0; content.size() < size; ++part) {
    content += part % 2 == 0 ? noiseBytes(10007, part) : std::string(20011, static_cast<char>('a' + part % 26));
  }
  content.resize(size);
  return content;
}

TEST(PayloadStream, RequestsOfAnySizeDeliverTheStreamInOrder) {
  const std::string content = mixedContent(3 * payloadWindowSize + 12345);
  const std::string block = makeBlock(compressFrame(content));
  const std::vector<std::vector<size_t>> patterns = {
      {2, 8, 4},                             // record-field sized requests
      {1, 131071},                           // ends exactly one byte before each window end
      {131072},                              // window-sized
      {131073},                              // straddles every window end
      {100000, 200000},                      // larger than a window
      {content.size()},                      // everything at once, across several refills
      {32768, 7, 65536, 3},
  };
  for (const auto &sizes : patterns) {
    SCOPED_TRACE("first request size " + std::to_string(sizes[0]));
    EXPECT_TRUE(readInRequests(block, sizes, content.size()) == content);
  }
}

TEST(PayloadStream, FlushBoundariesAndSmallBlocksServeTheSameBytes) {
  const std::string content = mixedContent(400000);
  for (size_t flushEvery : {1000u, 65536u, 131072u, 131073u}) {
    SCOPED_TRACE("flush every " + std::to_string(flushEvery));
    FrameOptions options;
    options.flushEvery = flushEvery;
    const std::string block = makeBlock(compressFrame(content, options));
    EXPECT_TRUE(readInRequests(block, {4096, 3}, content.size()) == content);
  }
}

TEST(PayloadStream, DecoderCallThatProducesNothingWhileInputRemainsIsFollowedByAnother) {
  // An empty frame first: the first decoder call finishes it, producing nothing, and stops there.
  const std::string content = mixedContent(200000);
  const std::string frames = compressFrame("") + compressFrame(content);
  const FirstCall first = firstDecoderCall(frames);
  ASSERT_EQ(first.produced, 0u);
  ASSERT_LT(first.consumed, frames.size());
  EXPECT_TRUE(readInRequests(makeBlock(frames), {5000}, content.size()) == content);
}

// The decoder keeps a frame's last input byte until it has handed out everything, so it holds
// output with all input consumed only when the frame stops at a block boundary: here a full
// 131072-byte block and a 100-byte block, flushed, and no last block. Its first decoder call fills
// the window exactly and consumes all input while the decoder still holds the 100 bytes.
std::string exactlyFilledFrame(const std::string &content) {
  FrameOptions options;
  options.flushEvery = content.size();
  options.endFrame = false;
  const std::string frame = compressFrame(content, options);
  const FirstCall first = firstDecoderCall(frame);
  EXPECT_EQ(first.produced, payloadWindowSize);
  EXPECT_EQ(first.consumed, frame.size());
  return frame;
}

TEST(PayloadStream, WindowFilledExactlyIsFollowedByAnotherCallWithinOneRead) {
  const std::string content = noiseBytes(payloadWindowSize + 100, 7);
  const std::string block = makeBlock(exactlyFilledFrame(content), false);
  EXPECT_TRUE(readInRequests(block, {content.size()}, content.size()) == content);
}

TEST(PayloadStream, WindowFilledExactlyIsFollowedByAnotherCallInTheNextRead) {
  // The first read ends exactly where the filled window ends; the next read must still collect
  // what the decoder holds, though all input has been consumed.
  const std::string content = noiseBytes(payloadWindowSize + 100, 8);
  const std::string block = makeBlock(exactlyFilledFrame(content), false);
  EXPECT_TRUE(readInRequests(block, {payloadWindowSize, 1, 99}, content.size()) == content);
  // What the frame holds is all there is: one byte more ends the run.
  EXPECT_EXIT(
      {
        sendStandardOutputToStandardError();
        std::string sink(content.size() + 1, '\0');
        openPayloadStreamOver(bytesOf(block), block.size());
        readPayload(&sink[0], sink.size());
      },
      testing::ExitedWithCode(2), decodeMessage);
}

TEST(PayloadStream, ZeroLengthReadOnAFreshStreamCallsNoDecoder) {
  // The bytes after the magic are no frame: any decoder call would end the run.
  const std::string block = "ZQV" + std::string(64, '\x55');
  openPayloadStreamOver(bytesOf(block), block.size());
  char unused = 0;
  readPayload(&unused, 0);
  EXPECT_EQ(payloadStream.input.pos, 0u);
  EXPECT_EQ(payloadStream.window.size, 0u);
  closePayloadStream();
  EXPECT_EXIT(
      {
        sendStandardOutputToStandardError();
        openPayloadStreamOver(bytesOf(block), block.size());
        readPayload(&unused, 1);
      },
      testing::ExitedWithCode(2), decodeMessage);
}

TEST(PayloadStream, CloseReleasesTheDecoderAndWindow) {
  const std::string block = makeBlock(compressFrame("abc"));
  openPayloadStreamOver(bytesOf(block), block.size());
  EXPECT_NE(payloadStream.decoder, nullptr);
  EXPECT_NE(payloadStream.window.dst, nullptr);
  char bytes[3];
  readPayload(bytes, 3);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  closePayloadStream();
  EXPECT_EQ(payloadStream.decoder, nullptr);
  EXPECT_EQ(payloadStream.window.dst, nullptr);
}

struct BadBlock {
  const char *what;
  std::string block;
  size_t request;  // bytes asked for after opening
};

TEST(PayloadStream, UndecodableOrShortStreamsEndTheRun) {
  const std::string content = mixedContent(50000);
  const std::string frame = compressFrame(content);
  FrameOptions wide;
  wide.windowLog = 28;
  const std::string wideFrame = compressFrame(std::string(1000, 'w'), wide);
  const std::vector<BadBlock> cases = {
      {"request past the frame's end, trailer follows", makeBlock(frame), content.size() + 1},
      {"request past the frame's end, nothing follows", makeBlock(frame, false), content.size() + 1},
      {"frame cut in half", makeBlock(frame.substr(0, frame.size() / 2), false), content.size()},
      {"frame cut before its last byte", makeBlock(frame.substr(0, frame.size() - 1), false), content.size()},
      {"window of 2^28 bytes", makeBlock(wideFrame), 1},
      {"bytes after the magic that are not a frame", makeBlock("not a zstd frame at all"), 1},
      {"magic only", "ZQV", 1},
  };
  for (const BadBlock &bad : cases) {
    SCOPED_TRACE(bad.what);
    EXPECT_EXIT(
        {
          sendStandardOutputToStandardError();
          openPayloadStreamOver(bytesOf(bad.block), bad.block.size());
          std::string sink(bad.request, '\0');
          readPayload(&sink[0], bad.request);
        },
        testing::ExitedWithCode(2), decodeMessage);
  }
}

TEST(PayloadStream, FrameWithWindowOfExactlyTheLimitDecodes) {
  FrameOptions options;
  options.windowLog = 27;
  const std::string content = mixedContent(150000);
  EXPECT_TRUE(readInRequests(makeBlock(compressFrame(content, options)), {70000}, content.size()) == content);
}

TEST(PayloadStream, WrongMagicEndsTheRunBeforeReading) {
  const std::string frame = compressFrame("payload");
  const std::vector<std::string> blocks = {"XQV" + frame, "ZXV" + frame, "ZQX" + frame, "zqv" + frame, "ZQ", ""};
  for (const std::string &block : blocks) {
    SCOPED_TRACE("block starting " + block.substr(0, 3));
    EXPECT_EXIT(
        {
          sendStandardOutputToStandardError();
          openPayloadStreamOver(bytesOf(block), block.size());
        },
        testing::ExitedWithCode(2), headerMessage);
  }
}

}  // namespace
