// POSIX: the English texts of the Linux error numbers.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the text of error number code into out (capacity bytes, cut to capacity - 1 and
// terminated), worded as the GNU C library words it, "Unknown error <code>" for a number without
// one; returns the length written.
size_t copyErrorText(uint32_t code, char *out, size_t capacity);
