// The standard CRC-32 (the one zlib's crc32 computes), the checksum every record stores.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns the CRC-32 of crc's content followed by length bytes at data; start a new one with 0.
// Safe to call on several threads at once.
uint32_t updateCrc32(uint32_t crc, const void *data, size_t length);
