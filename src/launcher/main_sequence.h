// One run of the launcher, from preparing the environment to the child's exit status.
#pragma once

#include <cstdint>

#include "common/run_paths.h"

// Replaces targetDirectory by its full path; a failure, or a path of 4096 units or more, ends the run.
void resolveTargetDirectory();

// Runs the whole sequence and returns the exit status; every failure ends the process inside.
uint32_t runMainSequence();
