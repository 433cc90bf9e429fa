// Reading a block's records from memory, one after the other, as a start reads them: the block's
// magic and end checked, its frames decoded in order (each one's place noted), each record's name,
// size, stored CRC-32 and content handed out in turn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack.h"

struct ZSTD_DCtx_s;

struct RecordStream {
  ZSTD_DCtx_s *decoder = nullptr;
  const unsigned char *frames = nullptr;  // the block's frames, after the magic
  uint64_t framesLength = 0;
  uint64_t inputPos = 0;
  std::vector<unsigned char> window;
  size_t windowSize = 0, windowPos = 0;
  bool frameOpen = false;
  uint64_t streamOffset = 0;        // entry stream bytes handed out
  std::vector<ListedFrame> found;   // each frame's place in the block and its decoded length
  std::string error;                // why the last call failed
};

// One record's head; an empty name is the end record.
struct RecordHead {
  std::u16string name;
  uint64_t size = 0;
  uint32_t storedCrc = 0;
  uint64_t streamOffset = 0;  // where the record begins in the entry stream
  bool link = false;          // a symbolic link's record: size bytes of its text follow
};

// Starts reading block (length bytes): false with the reason in stream->error when it does not
// begin with the magic or end with the length the block format puts there.
bool openRecordStream(const unsigned char *block, uint64_t length, RecordStream *stream);

// Reads the next record's head into *head; false with the reason in stream->error.
bool readRecordHead(RecordStream *stream, RecordHead *head);

// Reads count bytes of the current record's content into bytes; false with the reason.
bool readRecordContent(RecordStream *stream, unsigned char *bytes, size_t count);

// After the end record: true when nothing but the block's end follows it in the frames; false with
// the reason.
bool finishRecordStream(RecordStream *stream);

// Releases the decoder.
void closeRecordStream(RecordStream *stream);

// Reads the current record's content of size bytes in pieces, returning its CRC-32 (file, when
// not null, gets every piece); false with the reason in stream->error (or a write failure's).
bool readRecordContentCrc(RecordStream *stream, uint64_t size, FILE *file, uint32_t *crc);
