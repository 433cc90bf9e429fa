// The moment right after a child's start, in a launcher: nothing happens there. Alone in its file,
// so that a test image's own definition replaces this one at link time.
#include "platform/posix_spawn_child.h"

void noteChildStarted(pid_t) {}
