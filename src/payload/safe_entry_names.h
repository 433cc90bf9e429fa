// Which entry names the launcher writes: only those that stay inside the target folder.
#pragma once

#include <cstdint>

constexpr uint32_t linkTextCapacity = 1024;  // a link's text and its terminator

// Returns true when name (a block's entry name, folders separated by backslashes) is relative and
// every component names a file or folder inside its parent on both systems: false for an empty
// name, a leading separator, a drive, a slash, and an empty, "." or ".." component (or one that
// Windows would read as one: only dots and spaces).
bool isSafeEntryName(const char16_t *name);

// Returns true when text, the text of a symbolic link named name (a safe entry name), leads to a
// place inside the target folder by its text alone, whatever the links on its way hold: relative,
// its ".." components only at its start and no more of them than name has folders, then only
// components that name something inside ("." and empty ones are passed over). Slashes separate
// its components, as the system that makes links reads them.
bool isSafeLinkText(const char16_t *name, const char16_t *text);

// Decodes size bytes of a link record's content (UTF-16LE) into text (linkTextCapacity units);
// false when size cannot be a link text's, or the text holds a zero unit or would lead out of the
// target folder from the link named name.
bool decodeLinkText(const char16_t *name, const unsigned char *bytes, uint64_t size, char16_t *text);
