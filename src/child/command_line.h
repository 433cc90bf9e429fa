// Rebuilding the child's command line from the launcher's own arguments.
#pragma once

#include <cstdint>

#include "platform/platform.h"  // commandLineCapacity

extern char16_t childCommandLine[commandLineCapacity];

// Fills childCommandLine: the module path as argument zero, then the launcher's arguments, each
// quoted so that the Windows splitting rules give it back; overflow ends the run (see
// reportsLongCommandLine).
void buildChildCommandLine();

// Appends arguments [0, count) to line (capacity units) by the same rules; overflow ends the run as
// buildChildCommandLine's does.
void appendQuotedArguments(char16_t *line, uint64_t capacity, char16_t *const *arguments, int count);
