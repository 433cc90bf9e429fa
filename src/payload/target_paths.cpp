/*
 * Joins the target folder and an entry name, checking the room left in the path before anything is
 * written.
 */
#include "payload/target_paths.h"

#include <cstdint>

#include "common/run_paths.h"
#include "common/text.h"
#include "platform/platform.h"

bool composeTargetPath(char16_t *path, const char16_t *name) {
  uint64_t end = textLength(targetDirectory);
  if (end + 2 > pathCapacity) return false;
  for (uint64_t i = 0; i < end; ++i) path[i] = targetDirectory[i];
  path[end++] = pathSeparator;
  for (uint32_t i = 0; name[i] != 0; ++i) {
    // One unit for this character and one for the closing zero.
    if (end + 2 > pathCapacity) return false;
    path[end++] = name[i] == u'\\' ? pathSeparator : name[i];
  }
  path[end] = 0;
  return true;
}
