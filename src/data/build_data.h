// What a finished launcher carries: the attached data block, its table of contents and the
// per-launcher texts and settings. loadBuildData fills them from the image's payload region; unit
// tests define them instead (tests/support/test_build_data.cpp).
#pragma once

#include <cstdint>

extern "C" const unsigned char *attachedDataBlock;
extern "C" uint64_t attachedDataLength;  // 0 when the image carries no block

// The block's table of contents (payload/table_of_contents.h); length 0 when the image has none.
extern "C" const unsigned char *attachedTableOfContents;
extern "C" uint64_t attachedTableLength;

// The target directory spec, e.g. "{CACHE_DIR}\Marovine\Runtime\AppLauncher\1.8.0".
extern const char16_t *builtInTargetSpec;
extern const char16_t *buildCompany;
extern const char16_t *buildProduct;
extern const char16_t *buildVersion;

// Whether the child ends with the launcher when the launcher is killed (--tie-child).
extern bool buildTiesChild;

// Whether a GUI launcher that is still unpacking after a moment shows its progress window
// (--progress-window).
extern bool buildShowsProgressWindow;

// Whether the launcher becomes its child in place (exec) instead of starting it and waiting, where
// the system allows (--exec-child).
extern bool buildExecsChild;

// Whether a start that wrote its files removes the other, unused versions of its application where
// the target spec ends with a version component (--clean-old-versions).
extern bool buildCleansOldVersions;

// The fixed arguments the child gets after argument zero (--arg): buildFixedArgumentUnits units of
// zero-terminated texts, one after the other; none when it is 0.
extern const char16_t *buildFixedArguments;
extern uint32_t buildFixedArgumentUnits;

enum class BuildDataState : uint8_t { loaded, absent, damaged };

// Fills every value above from the launcher's own payload region: loaded; absent, leaving them
// unset, when the image has no region; damaged when it has one that does not read soundly (a
// region found whose version, bounds or checksum are wrong, or a damaged Linux trailer).
BuildDataState loadBuildData();
