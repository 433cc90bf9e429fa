// Windows: the name of the mutex that lets one launcher at a time unpack into a folder.
#pragma once

#include <cstdint>

// Writes the mutex name lockDirectory uses for directory (a full path) into name (capacity units,
// 160 are enough) and returns its length.
uint32_t composeDirectoryLockName(const char16_t *directory, char16_t *name, uint32_t capacity);
