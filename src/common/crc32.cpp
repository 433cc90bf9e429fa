#include "common/crc32.h"

#include <zlib.h>

uint32_t updateCrc32(uint32_t crc, const void *data, size_t length) {
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef *>(data), length));
}
