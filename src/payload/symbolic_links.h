// The symbolic links of a block: a link's record holds its text, which is checked before a link is
// made, measured by reading the link itself, and made under a temporary name moved into place.
#pragma once

#include <cstdint>

#include "payload/safe_entry_names.h"
#include "payload/table_of_contents.h"

// Returns true when a link at path (below the anchored target folder) holds the text whose
// UTF-16LE bytes are size long with this stored CRC-32; no link there (a file, a folder, nothing)
// never matches. Safe to call on several threads at once.
bool existingLinkMatches(const char16_t *path, uint64_t size, uint32_t crc);

// existingLinkMatches for a link's entry, existingFileMatches for a file's.
bool existingEntryMatches(const char16_t *path, uint64_t size, uint32_t crc, bool link);

// Makes the link holding text under temporary (a free name beside path) and moves it over whatever
// lies at path, which is replaced itself, never followed; false when either step is refused, the
// temporary taken away.
bool placeLink(const char16_t *path, const char16_t *temporary, const char16_t *text);
