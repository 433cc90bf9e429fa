/* The least a launcher that waits can do: start PROGRAM as a child (vfork, execve), wait for it,
 * and end with its status. Linked static, like the launcher image.
 *
 *   vforkexecwait PROGRAM [ARGUMENT...]
 */
#define _GNU_SOURCE
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const pid_t child = vfork();
  if (child == 0) {
    execve(argv[1], argv + 1, environ);
    _exit(127);
  }
  if (child < 0) return 2;
  int status = 0;
  if (waitpid(child, &status, 0) < 0) return 2;
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WEXITSTATUS(status);
}
