#include "common/crc32.h"

#include <libdeflate.h>

// libdeflate picks a carry-less-multiply routine where the processor has one, several times as
// fast as a table; measuring files in place is mostly this function.
uint32_t updateCrc32(uint32_t crc, const void *data, size_t length) {
  return libdeflate_crc32(crc, data, length);
}
