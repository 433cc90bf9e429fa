// What a launcher build fixes: the attached data block and the build-time texts.
// One definition of each is linked into every launcher (and every test) image.
#pragma once

#include <cstdint>

extern "C" const unsigned char attachedDataBlock[];
extern "C" const uint64_t attachedDataLength;

// The block's table of contents (payload/table_of_contents.h); length 0 when the image has none.
extern "C" const unsigned char attachedTableOfContents[];
extern "C" const uint64_t attachedTableLength;

// The target directory spec, e.g. "{CACHE_DIR}\Marovine\Runtime\AppLauncher\1.8.0".
extern const char16_t builtInTargetSpec[];
extern const char16_t buildCompany[];
extern const char16_t buildProduct[];
extern const char16_t buildVersion[];

// Whether the child ends with the launcher when the launcher is killed (LAUNCHER_TIE_CHILD).
extern const bool buildTiesChild;

// Whether a GUI launcher that is still unpacking after a moment shows its progress window
// (LAUNCHER_PROGRESS_WINDOW).
extern const bool buildShowsProgressWindow;

// Whether the launcher becomes its child in place (exec) instead of starting it and waiting, where
// the system allows (LAUNCHER_EXEC_CHILD).
extern const bool buildExecsChild;
