// What the packer's tests share: running the packer, and reading the little-endian fields it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
