// The run's process-wide path buffers, shared by the modules that fill and read them.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Capacity of every path buffer in UTF-16 units, terminator included.
constexpr uint32_t pathCapacity = 4096;

// The expanded target directory, made a full path before anything is unpacked.
extern char16_t targetDirectory[pathCapacity];

// The target directory once checked and anchored (null until then, and whenever it is not): every
// operation on anything inside the target folder goes through it.
extern AnchoredFolder targetAnchor;

// The first entry's full path: the program the child runs. Empty until the first entry is read.
extern char16_t childProgramPath[pathCapacity];
