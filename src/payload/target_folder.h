// The target folder is trusted before anything in it is measured, written or run.
#pragma once

// Checks an existing target folder and anchors every later path below it to the folder checked
// (platform anchorDirectory); ends the run with fatalUnsafeTargetError when another user owns it
// or others may write in it. A missing folder is left for createTrustedTargetDirectory.
void trustTargetDirectory();

// Before the first file is written: creates the target folder (and the folders above it) when it
// is missing, then checks and anchors it as trustTargetDirectory does; once per run.
void createTrustedTargetDirectory();

// Returns true once the target folder is checked and anchored (it exists).
bool isTargetDirectoryAnchored();

// Forgets the trust given to the target folder, so that the next check looks at it anew (tests
// run several starts over folders made anew in one process).
void forgetTargetDirectoryTrust();
