// Blocks that last until the process ends, taken one after another from one area: the few texts
// and arrays every start makes (its environment changes, its arguments) then share a page or two
// instead of drawing the C library's heap into the start (whose first blocks map pages afresh,
// each costing a fault).
#pragma once

#include <cstddef>

// A block of bytes (aligned for any value) from the area; null when the area is full, and the
// caller then takes it from the heap.
void *takeLastingBlock(size_t bytes);

// True when block came from takeLastingBlock: it is never released.
bool isLastingBlock(const void *block);
