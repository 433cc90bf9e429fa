// Unpacking a block whose table of contents lists its frames: the frames are decoded on several
// threads, and every file that differs is written whole under a temporary name, checked against
// its stored size and CRC-32, and only then moved into place.
#pragma once

#include <cstdint>

// At most this many frames are decoded at once, each on a thread of its own.
constexpr uint32_t parallelDecodersMax = 8;

// Unpacks the image's block when its table lists frames: every failure ends the run with the
// message and status of the sequential path (a frame that does not decode, or a file whose bytes
// do not match their CRC, with the decode message). Returns false, having written nothing, when
// there is no table with frames or a path would not fit its buffer: the block must then be read
// in order. Sets childProgramPath to the first entry's path.
bool extractEntriesInParallel();

// The same over any table and block (tests); the block's pages are not handed back.
bool extractEntriesInParallelOver(const unsigned char *table, uint64_t tableLength, const unsigned char *block,
                                  uint64_t blockLength);
