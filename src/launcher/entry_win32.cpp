// Windows entry point of the launcher: a wide-character GUI program.
#include <windows.h>

#include "launcher/main_sequence.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return static_cast<int>(runMainSequence()); }
