// The moment the launcher's wait has seen its child end, before it looks for a signal that came
// meanwhile and before the signals are given back their delivery: nothing happens there. Alone in
// its file, so that a test image's own definition replaces this one at link time.
#include "platform/posix_spawn_child.h"

void noteChildEnded() {}
