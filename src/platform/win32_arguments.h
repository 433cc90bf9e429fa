// Windows: a command line that holds its program alone, told apart without splitting it.
#pragma once

// Returns what CommandLineToArgvW gives for line (argument zero, then null; count 1) when the
// line plainly holds argument zero alone: no blank, quote or control character at all, or a
// quoted argument zero with nothing but blanks after it. Null for any other line (it may hold
// more, or is empty), and when memory runs out. Allocated and never freed.
wchar_t **splitProgramAlone(const wchar_t *line);
