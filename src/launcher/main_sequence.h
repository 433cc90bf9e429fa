// One run of the launcher, from preparing the environment to the child's exit status.
#pragma once

#include <cstdint>

constexpr uint32_t pathCapacity = 4096;

// The expanded target directory, made a full path before anything is unpacked.
extern char16_t targetDirectory[pathCapacity];

// Replaces targetDirectory by its full path; a failure, or a path of 4096 units or more, ends the run.
void resolveTargetDirectory();

// Runs the whole sequence and returns the exit status; every failure ends the process inside.
uint32_t runMainSequence();
