// Starting the launcher's child on POSIX, tied to the launcher or not.
#pragma once

#include <spawn.h>
#include <sys/types.h>

// Starts path like posix_spawn with these attributes (signal mask and default dispositions) and no
// file actions; when children are tied, the child also gets a parent-death signal. Returns 0 with
// *pid set, or the error number of the failed start.
int spawnChildProcess(pid_t *pid, const char *path, const posix_spawnattr_t *attributes, char *const arguments[],
                      char *const environment[]);

// Called right after a child has started, before the launcher waits for it. Does nothing in a
// launcher (platform_posix_start_hook.cpp); a test image links a definition of its own that acts
// in exactly that moment.
void noteChildStarted(pid_t child);

// Called once the wait has seen the child end, while the control signals are still held. Does
// nothing in a launcher (platform_posix_end_hook.cpp); a test image acts in that moment.
void noteChildEnded();
