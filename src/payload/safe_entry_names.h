// Which entry names the launcher writes: only those that stay inside the target folder.
#pragma once

// Returns true when name (a block's entry name, folders separated by backslashes) is relative and
// every component names a file or folder inside its parent on both systems: false for an empty
// name, a leading separator, a drive, a slash, and an empty, "." or ".." component (or one that
// Windows would read as one: only dots and spaces).
bool isSafeEntryName(const char16_t *name);
