// Windows: paths below the anchored target folder.
#pragma once

#include <windows.h>

// Returns true when a folder between the anchored target folder and path's last component is a
// junction or symbolic link (any reparse point), with ERROR_CANT_ACCESS_FILE as the last error;
// false for a path outside the anchored folder, or when none is anchored.
bool crossesReparsePoint(const wchar_t *path);
