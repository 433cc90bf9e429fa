#include "common/run_paths.h"

#include "platform/platform.h"

// Zero at start, like every process-wide buffer; they live until the process ends.
alignas(pageBufferAlignment) char16_t targetDirectory[pathCapacity];
alignas(pageBufferAlignment) char16_t childProgramPath[pathCapacity];
AnchoredFolder targetAnchor = nullptr;
