#include "payload/symbolic_links.h"

#include "common/crc32.h"
#include "common/run_paths.h"
#include "payload/extract.h"
#include "payload/safe_entry_names.h"
#include "payload/target_folder.h"
#include "platform/platform.h"

namespace {

// The CRC-32 of text's UTF-16LE units, as its record stores them; *bytes their count.
uint32_t crcOfLinkText(const char16_t *text, uint64_t *bytes) {
  unsigned char units[2 * linkTextUnitsMax];
  uint32_t length = 0;
  for (; text[length] != 0 && length < linkTextUnitsMax; ++length) {
    units[2 * length] = static_cast<unsigned char>(text[length] & 0xFF);
    units[2 * length + 1] = static_cast<unsigned char>(text[length] >> 8);
  }
  *bytes = 2 * uint64_t{length};
  return updateCrc32(0, units, 2 * length);
}

}  // namespace

bool existingLinkMatches(const char16_t *path, uint64_t size, uint32_t crc) {
  // As for files: what lies in a folder that was not checked and anchored is never in place.
  if (!isTargetDirectoryAnchored()) return false;
  char16_t text[linkTextCapacity];
  if (!readLinkText(targetAnchor, path, text, linkTextCapacity)) return false;
  uint64_t bytes = 0;
  const uint32_t actual = crcOfLinkText(text, &bytes);
  return bytes == size && crcMatchesStored(actual, crc);
}

bool existingEntryMatches(const char16_t *path, uint64_t size, uint32_t crc, bool link) {
  return link ? existingLinkMatches(path, size, crc) : existingFileMatches(path, size, crc);
}

bool placeLink(const char16_t *path, const char16_t *temporary, const char16_t *text) {
  if (!createLink(targetAnchor, temporary, text)) return false;
  if (replaceFile(targetAnchor, temporary, path)) return true;
  removeFile(targetAnchor, temporary);
  return false;
}
