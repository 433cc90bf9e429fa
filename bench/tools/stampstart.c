/* The old-versions benchmark's application: writes the CLOCK_MONOTONIC reading it starts with, in
 * nanoseconds, to the file BENCH_STAMP names, then exits 0. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char *path = getenv("BENCH_STAMP");
  FILE *file = path != NULL ? fopen(path, "w") : NULL;
  if (file == NULL) return 1;
  fprintf(file, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  return fclose(file) == 0 ? 0 : 1;
}
