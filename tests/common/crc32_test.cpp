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

}  // namespace
