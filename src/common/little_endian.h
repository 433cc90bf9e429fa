// The numbers of the formats the launcher and the packer read (block, table, region, ELF headers)
// are little-endian whatever the machine.
#pragma once

#include <cstdint>

// The value of the width bytes (at most 8) at bytes, least significant first.
inline uint64_t littleEndianAt(const unsigned char *bytes, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}
