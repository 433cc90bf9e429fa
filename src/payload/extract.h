// Unpacking every entry of the stream below the target directory, leaving unchanged files alone.
#pragma once

#include <cstdint>

constexpr uint32_t entryNameCapacity = 1024;
constexpr uint32_t contentChunkSize = 32768;

// Reads records until the end record, writing each file that differs; every failure ends the run.
// Where the image has a table, every record must be its entry of the same index and the end
// record follow the last; a file written is placed only when its bytes have the record's CRC-32.
// A disagreement or a wrong file ends the run with the decode message, the file removed.
void extractEntries();

// Returns the CRC-32 of the file at path (a CRC of 0 becomes 1), or 0 when there is no usable file
// (missing, unreadable or empty).
uint32_t existingFileCrc(const char16_t *path);

// Returns true when content whose CRC-32 is crc is the content whose CRC is stored as stored (a CRC
// of 0 is stored as 1, as existingFileCrc gives it).
bool crcMatchesStored(uint32_t crc, uint32_t stored);

// Returns true when a regular file at path holds exactly size bytes with this CRC-32: the test for a
// file left alone. A missing or unreadable file never matches; an empty file matches an empty entry.
// Safe to call on several threads at once.
bool existingFileMatches(const char16_t *path, uint64_t size, uint32_t crc);

// Computes into *crc the CRC-32 of the length bytes from offset of the regular file at path,
// which must hold exactly size bytes; false when it does not, or cannot be read. Safe to call on
// several threads at once, for pieces of one file too.
bool measureFilePiece(const char16_t *path, uint64_t size, uint64_t offset, uint64_t length, uint32_t *crc);
