// The versions of one application side by side: which folders are versions of it, which of them
// are in use, and taking away the ones nothing runs from.
#pragma once

// For a launcher whose spec ends with a version: holds the anchored target folder's mark, so the
// folder counts as in use until this launcher, its child and any program it becomes have ended.
// When another launcher took the folder away meanwhile, the folder is checked anew (then missing,
// and unpacked like a new one). Nothing for other launchers, or when nothing is anchored.
void holdTargetVersion();

// After a start that wrote files: gives the target folder this application's mark when it has
// none yet, and holds it as holdTargetVersion does.
void markTargetVersion();

// Returns true after a start that wrote files when the build removes old versions and this
// launcher holds its own version's mark (only then is its folder known to be one of them).
bool hasOldVersionsToRemove();

// Starts taking away, on a thread of its own, the other versions of this application that no
// process uses; the run goes on at once.
void startOldVersionRemoval();

// Waits until a removal begun by startOldVersionRemoval has ended; nothing when none was.
void finishOldVersionRemoval();
