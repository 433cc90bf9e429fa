/* A program that only ends with status 0, small enough that an application of it alone packs into
   a block shorter than the table's fingerprint span. On Windows it does without the C runtime,
   whose start-up code alone would pack larger than that. */
#ifdef _WIN32
#include <windows.h>

void tinyStart(void) { ExitProcess(0); }
#else
int main(void) { return 0; }
#endif
