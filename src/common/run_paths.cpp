#include "common/run_paths.h"

// Zero at start, like every process-wide buffer; they live until the process ends.
char16_t targetDirectory[pathCapacity];
char16_t childProgramPath[pathCapacity];
