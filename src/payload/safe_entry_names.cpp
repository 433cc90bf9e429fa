#include "payload/safe_entry_names.h"

bool isSafeEntryName(const char16_t *name) {
  if (name[0] == 0) return false;
  // "C:x" is relative to a drive's current folder on Windows, not to the target folder.
  if (name[1] == u':') return false;
  bool componentIsDotsAndSpaces = true;
  for (const char16_t *unit = name;; ++unit) {
    if (*unit == u'\\' || *unit == 0) {
      // Covers the empty component too. Windows drops a component's trailing dots and spaces, so
      // ". ." or "..." would become "." or "..", or vanish; none of them names a file here.
      if (componentIsDotsAndSpaces) return false;
      if (*unit == 0) return true;
      componentIsDotsAndSpaces = true;
      continue;
    }
    // A slash separates folders on every system the block is unpacked on, behind the name's back.
    if (*unit == u'/') return false;
    if (*unit != u'.' && *unit != u' ') componentIsDotsAndSpaces = false;
  }
}
