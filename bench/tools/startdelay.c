/* Runs one command whose program (at the end of a launcher, say) writes the CLOCK_MONOTONIC
 * nanoseconds it starts with to STAMP (bench/tools/stampstart.c), and appends
 * "LABEL START_SECONDS WHOLE_SECONDS STATUS" to RESULTS: from just before the fork to that stamp,
 * and from just before the fork to the end of the wait, both on CLOCK_MONOTONIC.
 *
 *   startdelay RESULTS LABEL STAMP COMMAND [ARGUMENT...]
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long nanoseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: startdelay RESULTS LABEL STAMP COMMAND [ARGUMENT...]\n");
    return 2;
  }
  remove(argv[3]);
  const long long start = nanoseconds();
  pid_t child = fork();
  if (child < 0) {
    perror("startdelay: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[4], argv + 4);
    perror("startdelay: exec");
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) < 0) {
    perror("startdelay: waitpid");
    return 2;
  }
  const long long end = nanoseconds();
  long long stamp = 0;
  FILE *stampFile = fopen(argv[3], "r");
  if (stampFile == NULL || fscanf(stampFile, "%lld", &stamp) != 1) {
    fprintf(stderr, "startdelay: the program left no stamp in %s\n", argv[3]);
    return 2;
  }
  fclose(stampFile);
  FILE *results = fopen(argv[1], "a");
  if (results == NULL) {
    perror("startdelay: results");
    return 2;
  }
  fprintf(results, "%s %.6f %.6f %d\n", argv[2], (stamp - start) / 1e9, (end - start) / 1e9,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  fclose(results);
  return 0;
}
