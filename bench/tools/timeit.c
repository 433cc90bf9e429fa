/* Runs one command and appends "LABEL SECONDS MAXRSS_KIB STATUS MINOR_FAULTS CPU_SECONDS" to
 * RESULTS: the wall time from fork to the end of the wait (CLOCK_MONOTONIC), and the peak resident
 * set size, the minor page faults and the processor time (user + system) that wait4 reports for
 * the command and the children it waited for (the figures /usr/bin/time prints as %M, %R, %U + %S).
 * On a loaded machine the processor time shows what a run costs; the wall time adds the waits.
 *
 *   timeit RESULTS LABEL COMMAND [ARGUMENT...]
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: timeit RESULTS LABEL COMMAND [ARGUMENT...]\n");
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = fork();
  if (child < 0) {
    perror("timeit: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[3], argv + 3);
    perror("timeit: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("timeit: wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE *results = fopen(argv[1], "a");
  if (results == NULL) {
    perror("timeit: results file");
    return 2;
  }
  const double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  fprintf(results, "%s %.6f %ld %d %ld %.6f\n", argv[2], seconds, usage.ru_maxrss, code, usage.ru_minflt, cpu);
  fclose(results);
  return code;
}
