// The two shell32 calls the launcher makes, with shell32 loaded the first time one is made.
#pragma once

#include <windows.h>

// SHGetFolderPathW(nullptr, folderId, nullptr, SHGFP_TYPE_CURRENT, path) into path (MAX_PATH
// units); E_FAIL when shell32 cannot be loaded.
HRESULT callShellFolderPath(int folderId, wchar_t *path);

// CommandLineToArgvW(line, count); null when shell32 cannot be loaded.
wchar_t **callCommandLineToArgv(const wchar_t *line, int *count);
