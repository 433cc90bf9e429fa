// POSIX: a child that ends with its launcher.
//
// Linux sends a chosen signal to a process when its parent dies (PR_SET_PDEATHSIG). Only the child
// itself can ask for it, between fork and exec, so a tied child is started by fork and execve
// instead of posix_spawn, with the same result otherwise: the signal mask and default dispositions
// from the spawn attributes, and exec's error number as the start's failure.
//
// Two details make the signal reliable:
// - It is sent when the thread that created the child ends, not the process. The launcher's main
//   thread creates the child and lives until the launcher ends, so the two are the same here.
// - The launcher may die after fork and before the child has asked for the signal; the child would
//   then miss it and run on as an orphan. After asking, the child compares its parent with the
//   launcher's id taken before fork: a different parent means the launcher is gone, and the child
//   ends at once without running the program.
//
// The signal is SIGKILL, what the launcher itself uses to end a child. It is cleared in every
// process the child forks, so the child's own children are never touched.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_spawn_child.h"

static bool childrenTied = false;

void setChildTiedToLauncher(bool tied) { childrenTied = tied; }

// Runs in the forked child: only async-signal-safe calls. Never returns.
[[noreturn]] static void execTiedChild(pid_t launcher, int errorPipe, const char *path, const sigset_t *mask,
                                       const sigset_t *defaults, char *const arguments[], char *const environment[]) {
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    // The listed signals go back to their defaults, as posix_spawn does; so does every signal with
    // a handler, which must not run in the child in the moment between unblocking and exec.
    struct sigaction current = {};
    if (sigaction(signalNumber, nullptr, &current) != 0) continue;
    const bool handled = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
    if (handled || sigismember(defaults, signalNumber) == 1) sigaction(signalNumber, &standard, nullptr);
  }
  // When the system refuses the request, the child runs untied rather than not at all.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() != launcher) {
    kill(getpid(), SIGKILL);
    _exit(128 + SIGKILL);
  }
  sigprocmask(SIG_SETMASK, mask, nullptr);
  execve(path, arguments, environment);
  int error = errno;
  ssize_t written;
  do {
    written = write(errorPipe, &error, sizeof error);
  } while (written < 0 && errno == EINTR);
  _exit(127);
}

static int forkTiedChild(pid_t *pid, const char *path, const posix_spawnattr_t *attributes, char *const arguments[],
                         char *const environment[]) {
  sigset_t mask, defaults;
  short flags = 0;
  posix_spawnattr_getflags(attributes, &flags);
  if ((flags & POSIX_SPAWN_SETSIGMASK) == 0 || posix_spawnattr_getsigmask(attributes, &mask) != 0) {
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  }
  if ((flags & POSIX_SPAWN_SETSIGDEF) == 0 || posix_spawnattr_getsigdefault(attributes, &defaults) != 0) {
    sigemptyset(&defaults);
  }
  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) return errno;
  // Every signal stays blocked in the child until its mask is set just before exec, so no handler
  // of the launcher's runs in the child.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t launcher = getpid();
  const pid_t child = fork();
  if (child == 0) execTiedChild(launcher, errorPipe[1], path, &mask, &defaults, arguments, environment);
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(errorPipe[1]);
  if (child < 0) {
    close(errorPipe[0]);
    return forkError;
  }
  // The pipe closes without data when exec succeeds; otherwise it carries exec's error number.
  int error = 0;
  ssize_t got;
  do {
    got = read(errorPipe[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(errorPipe[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    pid_t reaped;
    do {
      reaped = waitpid(child, nullptr, 0);
    } while (reaped < 0 && errno == EINTR);
    return error != 0 ? error : ECHILD;
  }
  *pid = child;
  return 0;
}

int spawnChildProcess(pid_t *pid, const char *path, const posix_spawnattr_t *attributes, char *const arguments[],
                      char *const environment[]) {
  if (!childrenTied) return posix_spawn(pid, path, nullptr, attributes, arguments, environment);
  return forkTiedChild(pid, path, attributes, arguments, environment);
}
