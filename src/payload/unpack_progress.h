// How far a start that writes files has got: bytes of file content written against the bytes the
// start expects to write. Whatever shows progress reads these; the unpacking code only counts.
#pragma once

#include <cstdint>

// Starts counting for a start that expects to write totalBytes (0 when not known in advance). A
// GUI launcher built to show it (buildShowsProgressWindow) shows the count in a window once the
// start has lasted a moment.
void beginUnpackProgress(uint64_t totalBytes);

// Counts bytes of file content written (or found in place). Safe to call on several threads at once.
void addUnpackProgress(uint64_t bytes);

// Returns the bytes counted since beginUnpackProgress.
uint64_t unpackProgressDone();

// Returns the total given to beginUnpackProgress.
uint64_t unpackProgressTotal();

// Ends counting; anything showing the progress is taken away before this returns.
void endUnpackProgress();
