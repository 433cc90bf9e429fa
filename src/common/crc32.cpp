#include "common/crc32.h"

#include <libdeflate.h>

// libdeflate picks a carry-less-multiply routine where the processor has one, several times as
// fast as a table; measuring files in place is mostly this function.
uint32_t updateCrc32(uint32_t crc, const void *data, size_t length) {
  return libdeflate_crc32(crc, data, length);
}

// The checksum's polynomial with its bits reversed: bit 31 is the coefficient of x^0, bit 0 that
// of x^31, the order in which the checksum consumes bits.
static const uint32_t reversedPolynomial = 0xEDB88320u;

// Returns a * b modulo the polynomial, both in the reversed bit order.
static uint32_t multiplyModulo(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (int bit = 31; bit >= 0; --bit) {
    if ((a >> bit) & 1u) product ^= b;
    // b times x: one place towards bit 0, folding x^32 back in.
    b = (b >> 1) ^ ((b & 1u) != 0 ? reversedPolynomial : 0u);
  }
  return product;
}

// Appending n zero bits to a message multiplies its register by x^n; without a table, x^n comes
// from squaring, in at most 64 steps, so the combine costs the same for any length.
uint32_t combineCrc32(uint32_t first, uint32_t second, uint64_t secondLength) {
  uint32_t shift = 0x80000000u;         // x^0
  uint32_t square = 0x80000000u >> 8;   // x^8: one byte
  for (uint64_t bytes = secondLength; bytes != 0; bytes >>= 1) {
    if ((bytes & 1u) != 0) shift = multiplyModulo(shift, square);
    square = multiplyModulo(square, square);
  }
  return multiplyModulo(first, shift) ^ second;
}
