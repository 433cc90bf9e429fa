// What the packer's tests share: running the packer, and reading the little-endian fields it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "process_runner.h"

// Runs the packer under test (PACKER_PATH) with arguments.
inline RunResult pack(const std::vector<std::string> &arguments) {
  RunOptions options;
  options.arguments = arguments;
  return runProgram(PACKER_PATH, options);
}

// The little-endian value of width bytes at offset at of bytes.
inline uint64_t littleEndianAt(const std::string &bytes, size_t at, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = width; i > 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  return value;
}

inline void putLittleEndianAt(std::string &bytes, size_t at, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Writes the checksum of the region at region again, as a packer that wrote its fields would.
inline void resealRegion(std::string &bytes, uint64_t region) {
  putLittleEndianAt(bytes, region + 80, 0, 4);
  const uint64_t covered = littleEndianAt(bytes, region + 16, 8);
  putLittleEndianAt(bytes, region + 80, crc32(0, reinterpret_cast<const Bytef *>(bytes.data() + region), covered), 4);
}
