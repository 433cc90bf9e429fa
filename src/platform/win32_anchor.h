// Windows: paths below the anchored target folder, and folders other users may write in.
#pragma once

#include <windows.h>

// Returns true when a folder between the anchored target folder and path's last component is a
// junction or symbolic link (any reparse point), with ERROR_CANT_ACCESS_FILE as the last error;
// false for a path outside the anchored folder, or when none is anchored.
bool crossesReparsePoint(const wchar_t *path);

// Returns true when folder's DACL lets a user other than this one, SYSTEM and the Administrators
// create files or folders in it (or change its permissions); false when it cannot be read.
bool othersMayCreateIn(const wchar_t *folder);

// Creates the directory with a protected DACL that gives this user alone full access, inherited by
// everything below it; false with the system error when it cannot be made.
bool createOwnerOnlyDirectory(const wchar_t *path);
