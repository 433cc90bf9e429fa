// The moments a test may act in: nothing happens there. Alone in its file, so that a test image's
// own definition replaces this one at link time.
#include "platform/platform.h"

void reachTestPoint(TestPoint) {}
