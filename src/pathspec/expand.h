// Expanding a path spec: literal text with placeholder names in braces.
#pragma once

#include <cstdint>

// Units of a placeholder name, terminator included; a longer name makes the expansion fail.
constexpr uint64_t placeholderNameCapacity = 1024;

// Expands spec into output (capacity units); false when it cannot be expanded, output then partial.
// A value copied from a text that does not fit ends the run at once instead.
bool expandPathSpec(char16_t *output, const char16_t *spec, uint64_t capacity);

// Appends a shell folder's path to the text in buffer; false when the folder cannot be had, and a
// path that does not fit ends the run at once.
bool appendFolderPath(char16_t *buffer, int folderId, uint64_t capacity);

// Returns true when the last component of spec (trailing separators aside) holds a version
// placeholder ({VERSION}, {FILE_VERSION}, {PRODUCT_VERSION}, in any case), read as the expansion
// reads it: its folder is then the home of this application's versions.
bool targetSpecEndsWithVersion(const char16_t *spec);
