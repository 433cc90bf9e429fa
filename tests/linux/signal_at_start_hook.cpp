// Test image only: right after its child has started, and before it waits for it, the launcher
// is sent SIGTERM by a process (itself), the moment in which a signal could slip past it.
#include <csignal>
#include <unistd.h>

#include "platform/posix_spawn_child.h"

void noteChildStarted(pid_t) { kill(getpid(), SIGTERM); }
