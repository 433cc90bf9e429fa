// The warm start: every file the image's table of contents lists is measured before the block is
// touched; when all of them are in place the block is never decompressed.
#pragma once

#include <cstdint>

// At most this many threads measure files at once, the calling thread among them. Reading from
// the page cache and a carry-less-multiply CRC keep few processors busy: beyond four, each thread's
// start, stack and buffer pages cost about what it saves (bench/floors.sh measures the sweep).
constexpr uint32_t warmStartThreadsMax = 4;
// A payload with files large enough to be measured in pieces gets up to this many threads.
constexpr uint32_t warmStartThreadsLargeMax = 8;

// Returns true when every file of the image's table is in place (each matches its entry as
// extraction would judge it), with childProgramPath set to the first entry's path; false, with
// nothing written and childProgramPath unchanged, when there is no usable table, a path would not
// fit its buffer, or any file differs. Then the block must be read as usual.
bool checkFilesInPlace();

// The same over any table and block (tests).
bool checkFilesInPlaceOver(const unsigned char *table, uint64_t tableLength, const unsigned char *block,
                           uint64_t blockLength);

// Returns the sum of the content sizes the image's table lists: what a start that writes every
// file writes. 0 when the image has no usable table.
uint64_t attachedContentSize();
