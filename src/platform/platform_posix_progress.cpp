// POSIX: Linux launchers show no progress window; a start that unpacks for long is as silent as
// any other. These are the real operations there, not stand-ins.
#include "platform/platform.h"

bool progressWindowPossible() { return false; }

void showProgressWindowAfter(uint32_t, uint32_t, const char16_t *, const char16_t *, void (*)(uint64_t *, uint64_t *)) {}

void closeProgressWindow() {}
