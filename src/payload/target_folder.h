// The target folder, and every folder above it, is trusted before anything in it is measured,
// written or run.
#pragma once

// Checks every existing folder on the way to the target folder and, when the target folder exists,
// anchors every later path below it to the folder checked (platform anchorDirectory); ends the run
// with fatalUnsafeTargetError naming the folder that failed. A missing folder is left for
// createTrustedTargetDirectory: until then nothing there counts as in place.
void trustTargetDirectory();

// Before the first file is written: makes the missing folders on the way (owner-only, each from
// its checked parent), then checks and anchors the whole way as trustTargetDirectory does.
void createTrustedTargetDirectory();

// Returns true once the target folder is checked and anchored (it exists); files below a folder
// that is not are never measured as in place.
bool isTargetDirectoryAnchored();

// Forgets the trust given to the target folder, so that the next check looks at it anew (tests
// run several starts over folders made anew in one process).
void forgetTargetDirectoryTrust();
