// Writing finished images in one pass.
#include "image_sink.h"

#include <cerrno>
#include <cstring>

namespace {

// Appends an image to memory or to a file, keeping a running word sum and byte count so the
// checksum needs no second read. Zeros and file copies go through putBytes too, which updates both
// totals. storeU32At instead overwrites bytes already put and leaves the totals as they were.
constexpr size_t copyChunkSize = 1 << 20;

// Folds the carry back in, so the sum stays within 16 bits: 0xFFFF plus 2 gives 0x10001, which
// becomes 2.
uint32_t addWord(uint32_t sum, uint32_t word) {
  sum += word;
  return (sum & 0xFFFF) + (sum >> 16);
}

bool failWrite(ImageSink &sink) {
  sink.error = std::string("cannot write the image: ") + strerror(errno);
  return false;
}

}  // namespace

bool putBytes(ImageSink &sink, const unsigned char *data, size_t size) {
  if (size == 0) return true;
  if (sink.memory != nullptr) {
    sink.memory->insert(sink.memory->end(), data, data + size);
  } else if (fwrite(data, 1, size, sink.file) != size) {
    return failWrite(sink);
  }
  size_t i = 0;
  // A word may straddle two calls: after 01 02 03 the 03 waits in pending, and a following 04
  // completes 0x0403, so the sum does not depend on how the bytes were split.
  if (sink.oddByte) {
    sink.wordSum = addWord(sink.wordSum, sink.pending | static_cast<uint32_t>(data[0]) << 8);
    sink.oddByte = false;
    i = 1;
  }
  for (; i + 1 < size; i += 2) sink.wordSum = addWord(sink.wordSum, data[i] | static_cast<uint32_t>(data[i + 1]) << 8);
  if (i < size) {
    sink.pending = data[i];
    sink.oddByte = true;
  }
  sink.written += size;
  return true;
}

bool putZeros(ImageSink &sink, uint64_t count) {
  static const unsigned char zeros[4096] = {};
  while (count > 0) {
    const size_t take = count < sizeof zeros ? static_cast<size_t>(count) : sizeof zeros;
    if (!putBytes(sink, zeros, take)) return false;
    count -= take;
  }
  return true;
}

bool putFileBytes(ImageSink &sink, FILE *from, uint64_t count) {
  rewind(from);
  std::vector<unsigned char> buffer(copyChunkSize);
  while (count > 0) {
    const size_t want = count < buffer.size() ? static_cast<size_t>(count) : buffer.size();
    if (fread(buffer.data(), 1, want, from) != want) {
      sink.error = ferror(from) ? std::string("cannot read the block: ") + strerror(errno)
                                : std::string("the block ended early: it changed while it was read");
      return false;
    }
    if (!putBytes(sink, buffer.data(), want)) return false;
    count -= want;
  }
  return true;
}

// An odd last byte counts as a word with a zero high byte. The sink is not changed, so more bytes
// may follow.
uint32_t sinkChecksum(const ImageSink &sink) {
  uint32_t sum = sink.oddByte ? addWord(sink.wordSum, sink.pending) : sink.wordSum;
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + sink.written);
}

// The four bytes at offset must already exist. A file is left positioned at its end, so later
// putBytes calls still append.
bool storeU32At(ImageSink &sink, uint64_t offset, uint32_t value) {
  unsigned char bytes[4];
  for (unsigned i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  if (sink.memory != nullptr) {
    memcpy(sink.memory->data() + offset, bytes, sizeof bytes);
    return true;
  }
  // Only header fields are stored this way, so the offset fits fseek's long everywhere.
  if (offset > 0x7FFFFFFF || fflush(sink.file) != 0 || fseek(sink.file, static_cast<long>(offset), SEEK_SET) != 0 ||
      fwrite(bytes, 1, sizeof bytes, sink.file) != sizeof bytes || fflush(sink.file) != 0 ||
      fseek(sink.file, 0, SEEK_END) != 0) {
    return failWrite(sink);
  }
  return true;
}
