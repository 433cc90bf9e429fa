// The standard CRC-32 (the one zlib's crc32 computes), the checksum every record stores.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns the CRC-32 of crc's content followed by length bytes at data; start a new one with 0.
// Safe to call on several threads at once.
uint32_t updateCrc32(uint32_t crc, const void *data, size_t length);

// Returns the CRC-32 of two pieces laid end to end, from first's CRC-32, second's CRC-32 and
// second's length in bytes.
uint32_t combineCrc32(uint32_t first, uint32_t second, uint64_t secondLength);
