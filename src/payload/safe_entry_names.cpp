#include "payload/safe_entry_names.h"

#include <cstdint>

#include "payload/table_of_contents.h"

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

bool isSafeLinkText(const char16_t *name, const char16_t *text) {
  if (text[0] == 0 || text[0] == u'/') return false;
  uint32_t depth = 0;
  for (const char16_t *unit = name; *unit != 0; ++unit) {
    if (*unit == u'\\') ++depth;
  }
  // A ".." after a component that may itself be a link would climb from wherever that link leads.
  bool climbing = true;
  for (const char16_t *start = text;;) {
    const char16_t *end = start;
    while (*end != 0 && *end != u'/') ++end;
    const auto length = end - start;
    const bool dot = length == 1 && start[0] == u'.';
    const bool dotDot = length == 2 && start[0] == u'.' && start[1] == u'.';
    if (dotDot) {
      if (!climbing || depth == 0) return false;
      --depth;
    } else if (length != 0 && !dot) {
      climbing = false;
    }
    if (*end == 0) return true;
    start = end + 1;
  }
}

bool decodeLinkText(const char16_t *name, const unsigned char *bytes, uint64_t size, char16_t *text) {
  if (!isLinkTextSize(size)) return false;
  const uint64_t units = size / 2;
  for (uint64_t i = 0; i < units; ++i) {
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (text[i] == 0) return false;
  }
  text[units] = 0;
  return isSafeLinkText(name, text);
}
