// Rebuilding the child's command line from the launcher's own arguments.
#pragma once

#include <cstdint>

#include "platform/platform.h"  // commandLineCapacity

extern char16_t childCommandLine[commandLineCapacity];

// The launcher's own full path, read once by getOwnProgramPath and kept (empty when it cannot be
// had); the child's argument zero.
constexpr uint32_t ownProgramPathCapacity = 4097;
extern char16_t ownProgramPath[ownProgramPathCapacity];

// Returns ownProgramPath, read on the first call.
const char16_t *getOwnProgramPath();

// Fills childCommandLine: the module path as argument zero, then the fixed arguments
// (buildFixedArguments, {TARGET_DIR} written out as targetDirectory), then the launcher's arguments, each
// quoted so that the Windows splitting rules give it back; overflow ends the run (see
// reportsLongCommandLine).
void buildChildCommandLine();

// Appends arguments [0, count) to line (capacity units) by the same rules; overflow ends the run as
// buildChildCommandLine's does.
void appendQuotedArguments(char16_t *line, uint64_t capacity, char16_t *const *arguments, int count);

// Appends a blank and each of the fixed arguments (units units of zero-terminated texts) to line,
// each {TARGET_DIR} written out as targetDirectory and each quoted by the same rules; overflow
// ends the run as buildChildCommandLine's does.
void appendFixedArguments(char16_t *line, uint64_t capacity, const char16_t *texts, uint32_t units);
