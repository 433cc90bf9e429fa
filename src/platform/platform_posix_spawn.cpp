// POSIX: a child that ends with its launcher.
//
// Linux sends a chosen signal to a process when its parent dies (PR_SET_PDEATHSIG). Only the child
// itself can ask for it, between its creation and exec, so a tied child is started by clone and
// execve instead of posix_spawn, with the same result otherwise: the signal mask and default
// dispositions from the spawn attributes, and exec's error number as the start's failure.
//
// The child is created as posix_spawn creates its own: it shares the launcher's memory and runs on
// a stack of its own while the launcher's thread waits (CLONE_VM | CLONE_VFORK) until it has called
// exec or ended. A plain fork would copy the launcher's page tables only for exec to drop them,
// which on a virtual machine costs about as much again as starting a small program. Sharing the
// memory asks two things of the child: it makes only async-signal-safe calls, which touch nothing
// of the launcher's but the thread's errno, and it reports exec's failure by writing the error
// number into the launcher's memory, which the launcher reads once it runs again.
//
// Two details make the signal reliable:
// - It is sent when the thread that created the child ends, not the process. The launcher's main
//   thread creates the child and lives until the launcher ends, so the two are the same here.
// - The launcher may die after the child's creation and before the child has asked for the signal;
//   the child would then miss it and run on as an orphan. After asking, the child compares its
//   parent with the launcher's id taken before: a different parent means the launcher is gone, and
//   the child ends at once without running the program.
//
// The signal is SIGKILL, what the launcher itself uses to end a child. It is cleared in every
// process the child forks, so the child's own children are never touched.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_spawn_child.h"

static bool childrenTied = false;

void setChildTiedToLauncher(bool tied) { childrenTied = tied; }

namespace {

// What the launcher hands its child, and where the child leaves exec's error number.
struct TiedStart {
  pid_t launcher;
  const char *path;
  const sigset_t *mask;
  const sigset_t *defaults;
  char *const *arguments;
  char *const *environment;
  volatile int error;
};

// The child's stack: the few calls below and what a sanitizer's interceptors add to them. Apart
// from the launcher's own stack, so the launcher's calls after the start do not run on pages
// 64 KiB further down (each new page costs a fault); only the launcher's main thread starts a
// child, one at a time.
constexpr size_t tiedStackSize = 64 * 1024;
alignas(pageBufferAlignment) unsigned char tiedStack[tiedStackSize];

// Runs in the child, in the launcher's memory on a stack of its own: only async-signal-safe calls,
// and no sanitizer bookkeeping, which would take this stack for a thread's. Returns only when exec
// failed, with the child's exit status.
__attribute__((no_sanitize_address)) int execTiedChild(void *argument) {
  TiedStart *start = static_cast<TiedStart *>(argument);
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    // The listed signals go back to their defaults, as posix_spawn does; so does every signal with
    // a handler, which must not run in the child in the moment between unblocking and exec. The
    // child has a table of dispositions of its own (no CLONE_SIGHAND): the launcher's stays.
    struct sigaction current = {};
    if (sigaction(signalNumber, nullptr, &current) != 0) continue;
    const bool handled = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
    if (handled || sigismember(start->defaults, signalNumber) == 1) sigaction(signalNumber, &standard, nullptr);
  }
  // When the system refuses the request, the child runs untied rather than not at all.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() != start->launcher) {
    kill(getpid(), SIGKILL);
    return 128 + SIGKILL;
  }
  sigprocmask(SIG_SETMASK, start->mask, nullptr);
  execve(start->path, start->arguments, start->environment);
  // The launcher runs again only after this process ends, and then reads the error.
  start->error = errno != 0 ? errno : ECHILD;
  return 127;
}

int startTiedChild(pid_t *pid, const char *path, const posix_spawnattr_t *attributes, char *const arguments[],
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
  TiedStart start = {getpid(), path, &mask, &defaults, arguments, environment, 0};
  // Every signal, the C library's own included, stays blocked in the child until its mask is set
  // just before exec, so no handler of the launcher's runs in the child on the launcher's memory.
  // (sigfillset leaves out the C library's own signals, so the set is filled by hand.)
  sigset_t all, before;
  memset(&all, 0xff, sizeof all);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &before, NSIG / 8);
  const pid_t child = clone(execTiedChild, tiedStack + tiedStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int cloneError = errno;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &before, nullptr, NSIG / 8);
  if (child < 0) return cloneError;
  // Here the child has called exec or ended: an error left behind means exec failed.
  if (start.error != 0) {
    pid_t reaped;
    do {
      reaped = waitpid(child, nullptr, 0);
    } while (reaped < 0 && errno == EINTR);
    return start.error;
  }
  *pid = child;
  return 0;
}

}  // namespace

int spawnChildProcess(pid_t *pid, const char *path, const posix_spawnattr_t *attributes, char *const arguments[],
                      char *const environment[]) {
  if (!childrenTied) return posix_spawn(pid, path, nullptr, attributes, arguments, environment);
  return startTiedChild(pid, path, attributes, arguments, environment);
}

// The parent-death signal ends the child alone and is cleared in what it starts: nothing stays tied.
void releaseChildTie() {}
