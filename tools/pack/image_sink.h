// Where a finished image goes: a file written from its start, or memory. The bytes pass through
// once, so an image of any size takes little memory; the PE checksum's word sum is kept on the way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct ImageSink {
  FILE *file = nullptr;                          // written here when set
  std::vector<unsigned char> *memory = nullptr;  // else appended here
  uint64_t written = 0;
  uint32_t wordSum = 0;  // the 16-bit words so far, added with end-around carry
  bool oddByte = false;  // a byte waits for the high half of its word
  unsigned char pending = 0;
  std::string error;     // why a write failed
};

// Appends size bytes; false with sink.error set when they cannot be written.
bool putBytes(ImageSink &sink, const unsigned char *data, size_t size);

// Appends count zero bytes; false as putBytes.
bool putZeros(ImageSink &sink, uint64_t count);

// Appends the first count bytes of from (read from its start); false with the reason in sink.error.
bool putFileBytes(ImageSink &sink, FILE *from, uint64_t count);

// The PE checksum of what was written, its checksum field having been written as zeros.
uint32_t sinkChecksum(const ImageSink &sink);

// Overwrites four bytes at offset with value (little-endian): the checksum, once the rest is
// written; false as putBytes.
bool storeU32At(ImageSink &sink, uint64_t offset, uint32_t value);
