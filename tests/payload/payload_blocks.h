// Making entry streams, frames and blocks for the payload tests with libzstd's compression API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TestEntry {
  std::u16string name;
  std::string content;
  std::optional<uint32_t> crc;  // stored CRC; default: the packer's rule (CRC-32, 0 stored as 1)
  bool link = false;            // a symbolic link's record: content is its text in UTF-16LE
};

// A link's text as its record holds it (ASCII text).
std::string linkContentOf(const std::string &text);

// Serialises records and, unless withEndRecord is false, the end record.
std::string makeEntryStream(const std::vector<TestEntry> &entries, bool withEndRecord = true);

struct FrameOptions {
  int windowLog = 0;        // 0: the library's choice for the level
  size_t flushEvery = 0;    // > 0: flush (end a block) after every this many input bytes
  int level = 3;
  bool endFrame = true;      // false: stop after the last flush, leaving the frame unfinished
};

// One Zstandard frame holding data, written in streaming mode without a content size.
std::string compressFrame(const std::string &data, const FrameOptions &options = {});

// Where a frame lies in a block and in the stream, as a table of contents lists it.
struct TestFrame {
  uint64_t blockOffset;
  uint64_t blockLength;
  uint64_t streamOffset;
  uint64_t contentSize;
};

// The stream cut into frames of frameSize bytes (the last one shorter), each declaring its
// content size; the frames' places in *frames, their block offsets counting the magic.
std::string compressFrames(const std::string &stream, size_t frameSize, std::vector<TestFrame> *frames,
                           int level = 3);

// The table of contents the build links beside block, written here from its layout alone: the
// entries and, when given, the frames.
std::string makeTable(const std::vector<TestEntry> &entries, const std::string &block,
                      const std::vector<TestFrame> &frames = {});

// "ZQV", the frames, and the packer's trailer unless withTrailer is false.
std::string makeBlock(const std::string &frames, bool withTrailer = true);

// The CRC-32 of bytes as zlib computes it.
uint32_t crcOf(const std::string &bytes);

// Bytes that are hard to compress but reproducible (a linear congruential sequence).
std::string noiseBytes(size_t size, uint32_t seed);

// Runs the reader over block in the death-test child with standard output sent to standard
// error, so the expectation can match the message the launcher prints on standard output.
void sendStandardOutputToStandardError();

// Converts an ASCII text (paths of the tests) to UTF-16.
std::u16string widenAscii(const std::string &text);
