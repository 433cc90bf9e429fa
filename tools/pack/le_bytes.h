// Little-endian fields in byte vectors, the byte order of every PE, resource and icon structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<unsigned char>;

// True when count bytes from offset lie inside bytes (without overflowing).
inline bool fitsIn(const Bytes &bytes, uint64_t offset, uint64_t count) {
  return offset <= bytes.size() && count <= bytes.size() - offset;
}

// The field at offset; the caller has checked that it fits.
inline uint16_t readU16(const Bytes &bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
inline uint32_t readU32(const Bytes &bytes, size_t offset) {
  return static_cast<uint32_t>(readU16(bytes, offset)) | static_cast<uint32_t>(readU16(bytes, offset + 2)) << 16;
}

// Stores value at offset; the caller has made room for it.
inline void storeU16(Bytes *bytes, size_t offset, uint16_t value) {
  (*bytes)[offset] = static_cast<unsigned char>(value);
  (*bytes)[offset + 1] = static_cast<unsigned char>(value >> 8);
}
inline void storeU32(Bytes *bytes, size_t offset, uint32_t value) {
  storeU16(bytes, offset, static_cast<uint16_t>(value));
  storeU16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

// Appends value at the end of bytes.
inline void appendU16(Bytes *bytes, uint16_t value) {
  bytes->push_back(static_cast<unsigned char>(value));
  bytes->push_back(static_cast<unsigned char>(value >> 8));
}
inline void appendU32(Bytes *bytes, uint32_t value) {
  appendU16(bytes, static_cast<uint16_t>(value));
  appendU16(bytes, static_cast<uint16_t>(value >> 16));
}

// Pads bytes with zeros to a multiple of alignment (a power of two).
inline void padTo(Bytes *bytes, size_t alignment) {
  bytes->resize((bytes->size() + alignment - 1) & ~(alignment - 1), 0);
}

// The most bytes a reader of outside input (resource trees, icon groups, icon files) copies out
// of an input of inputSize bytes: 64 MiB, or four times the input when that is more. A file
// whose references make more of it (one icon named 65535 times) is a crafted one.
inline uint64_t readingBudget(uint64_t inputSize) {
  const uint64_t floor = uint64_t{64} << 20;
  return inputSize > floor / 4 ? 4 * inputSize : floor;
}

// value rounded up to a multiple of alignment (a power of two); the caller keeps it in range.
inline uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
