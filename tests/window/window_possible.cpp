// A GUI-subsystem image that answers, by its exit status, whether it may show a progress window
// as it was started: 10 when progressWindowPossible() is true, 20 when it is false.
#include "platform/platform.h"

int main() { return progressWindowPossible() ? 10 : 20; }
