// The checksum of two pieces from their own checksums must be the checksum of the whole, at every
// split: a frame boundary may fall anywhere in a file, even at its first or last byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/crc32.h"

namespace {

std::vector<unsigned char> mixedBytes(size_t count) {
  std::vector<unsigned char> bytes(count);
  uint32_t state = 0x12345678u;
  for (unsigned char &byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<unsigned char>(state >> 24);
  }
  return bytes;
}

TEST(Crc32, KnownValue) {
  const char text[] = "123456789";
  EXPECT_EQ(updateCrc32(0, text, 9), 0xCBF43926u);
  EXPECT_EQ(combineCrc32(updateCrc32(0, text, 4), updateCrc32(0, text + 4, 5), 5), 0xCBF43926u);
}

TEST(Crc32, CombinedEqualsWhole) {
  struct Split {
    size_t first;
    size_t second;
  };
  const Split splits[] = {{0, 0},     {0, 1},          {1, 0},     {1, 1},           {3, 5},
                          {7, 8},     {8, 7},          {4095, 1},  {1, 4095},        {65536, 65539},
                          {100, 1 << 20}, {(1 << 20) + 13, 3 << 20}, {255, 256}, {256, 255}};
  const std::vector<unsigned char> bytes = mixedBytes((4 << 20) + 64);
  for (const Split &split : splits) {
    const uint32_t whole = updateCrc32(0, bytes.data(), split.first + split.second);
    const uint32_t first = updateCrc32(0, bytes.data(), split.first);
    const uint32_t second = updateCrc32(0, bytes.data() + split.first, split.second);
    EXPECT_EQ(combineCrc32(first, second, split.second), whole)
        << "split " << split.first << " + " << split.second;
  }
}

// Many pieces folded left to right, as a file spread over several frames is checked.
TEST(Crc32, CombinedOverManyPieces) {
  const std::vector<unsigned char> bytes = mixedBytes(300000);
  const size_t pieces[] = {1, 0, 4096, 17, 131072, 2, 99999, 64813};
  uint32_t folded = 0;
  size_t at = 0;
  for (size_t piece : pieces) {
    folded = combineCrc32(folded, updateCrc32(0, bytes.data() + at, piece), piece);
    at += piece;
  }
  ASSERT_EQ(at, bytes.size());
  EXPECT_EQ(folded, updateCrc32(0, bytes.data(), bytes.size()));
}

// A piece of 4 GiB or more (a file packed in one frame) combines by its whole length: grouped
// either way, pieces of zero bytes beyond 2^32 give one checksum, which a length cut to 32 bits
// would not.
TEST(Crc32, CombinedOverPiecesOfFourGibibytesAndMore) {
  const unsigned char zero = 0;
  // The checksums of runs of zero bytes 2^k long, by doubling.
  std::vector<uint32_t> zeros{updateCrc32(0, &zero, 1)};
  for (unsigned k = 1; k <= 33; ++k) zeros.push_back(combineCrc32(zeros[k - 1], zeros[k - 1], uint64_t{1} << (k - 1)));
  const std::vector<unsigned char> bytes = mixedBytes(1000);
  const uint32_t head = updateCrc32(0, bytes.data(), bytes.size());
  const uint64_t half = uint64_t{1} << 31;
  const uint64_t large = (uint64_t{1} << 32) + half;  // 2^32 + 2^31 zero bytes
  const uint32_t largeZeros = combineCrc32(zeros[32], zeros[31], half);
  const uint32_t stepwise = combineCrc32(combineCrc32(combineCrc32(head, zeros[31], half), zeros[31], half), zeros[31], half);
  EXPECT_EQ(combineCrc32(head, largeZeros, large), stepwise);
  EXPECT_EQ(combineCrc32(head, zeros[33], uint64_t{1} << 33),
            combineCrc32(combineCrc32(head, zeros[32], uint64_t{1} << 32), zeros[32], uint64_t{1} << 32));
  EXPECT_NE(combineCrc32(head, largeZeros, large), combineCrc32(head, largeZeros, large & 0xFFFFFFFFu));
}

}  // namespace
