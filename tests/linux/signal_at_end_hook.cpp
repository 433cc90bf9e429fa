// Test image only: once the launcher's wait has seen its child end, and before it gives its
// signals back their delivery, the launcher is sent SIGTERM by a process (itself): a signal that
// comes after the child, which must still end the launcher.
#include <csignal>
#include <unistd.h>

#include "platform/posix_spawn_child.h"

void noteChildEnded() { kill(getpid(), SIGTERM); }
