// POSIX: the child process over a pidfd, and console control events from signals.
//
// A pidfd stands for the Windows process handle: it can be waited on with a time limit without
// reaping, duplicated and closed independently, and signalled without any risk of reaching a
// recycled process id. Only processExitCode reaps the child.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_spawn_child.h"
#include "platform/posix_text.h"

extern char **environ;

// ---- process handles ------------------------------------------------------------------------

static ProcessHandle handleFromDescriptor(int descriptor) {
  return reinterpret_cast<ProcessHandle>(static_cast<intptr_t>(descriptor) + 1);
}

static int descriptorOf(ProcessHandle process) {
  return static_cast<int>(reinterpret_cast<intptr_t>(process) - 1);
}

// ---- console control state shared with startChild --------------------------------------------

static bool (*controlHandler)(uint32_t eventType) = nullptr;
static sigset_t watchedSignals;
static sigset_t maskBeforeWatching;
static bool watching = false;

// The child gets the signal mask the launcher was started with and default dispositions for the
// signals the launcher watches, so the launcher's own arrangements never reach it.
static bool prepareSpawnAttributes(posix_spawnattr_t *attributes) {
  if (posix_spawnattr_init(attributes) != 0) return false;
  sigset_t mask;
  if (watching) {
    mask = maskBeforeWatching;
  } else {
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  }
  sigset_t defaults;
  if (watching) {
    defaults = watchedSignals;
  } else {
    sigemptyset(&defaults);
  }
  posix_spawnattr_setsigmask(attributes, &mask);
  posix_spawnattr_setsigdefault(attributes, &defaults);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  return true;
}

ProcessHandle startChild(const char16_t *program, char16_t *commandLine, uint32_t *error) {
  std::string programPath;
  int count = 0;
  char16_t **split = splitCommandLine(commandLine, &count);
  if (split == nullptr) {
    *error = ENOMEM;
    return nullptr;
  }
  std::vector<std::string> texts(static_cast<size_t>(count));
  bool converted = textToSystemBytes(program, &programPath);
  for (int i = 0; converted && i < count; ++i) converted = textToSystemBytes(split[i], &texts[static_cast<size_t>(i)]);
  if (!converted) {
    *error = EILSEQ;
    return nullptr;
  }
  if (programPath.empty()) {
    *error = ENOENT;
    return nullptr;
  }
  std::vector<char *> arguments;
  for (std::string &text : texts) arguments.push_back(&text[0]);
  arguments.push_back(nullptr);

  posix_spawnattr_t attributes;
  if (!prepareSpawnAttributes(&attributes)) {
    *error = ENOMEM;
    return nullptr;
  }
  // With SIGCHLD ignored (or SA_NOCLDWAIT) the system would reap the child at once and its exit
  // code would be lost, so the launcher takes the default disposition before it starts one.
  struct sigaction childSignal = {};
  if (sigaction(SIGCHLD, nullptr, &childSignal) == 0 &&
      (childSignal.sa_handler == SIG_IGN || (childSignal.sa_flags & SA_NOCLDWAIT) != 0)) {
    signal(SIGCHLD, SIG_DFL);
  }
  pid_t pid = 0;
  const int failed = spawnChildProcess(&pid, programPath.c_str(), &attributes, arguments.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    *error = static_cast<uint32_t>(failed);
    return nullptr;
  }
  // The child is not reaped before its pidfd exists, so the id cannot have been recycled.
  const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (descriptor < 0) {
    *error = static_cast<uint32_t>(errno);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return nullptr;
  }
  return handleFromDescriptor(descriptor);
}

ProcessHandle duplicateProcessHandle(ProcessHandle process) {
  const int duplicate = fcntl(descriptorOf(process), F_DUPFD_CLOEXEC, 0);
  return duplicate < 0 ? nullptr : handleFromDescriptor(duplicate);
}

static int64_t monotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool waitForProcess(ProcessHandle process, uint32_t milliseconds) {
  const int64_t deadline = monotonicMilliseconds() + milliseconds;
  for (;;) {
    int timeout = -1;
    if (milliseconds != waitForever) {
      const int64_t left = deadline - monotonicMilliseconds();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd descriptor = {descriptorOf(process), POLLIN, 0};
    const int ready = poll(&descriptor, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (descriptor.revents & POLLIN) != 0;
  }
}

bool processExitCode(ProcessHandle process, uint32_t *code) {
  siginfo_t info = {};
  int result;
  do {
    result = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(descriptorOf(process)), &info, WEXITED);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return false;
  if (info.si_code == CLD_EXITED) {
    *code = static_cast<uint32_t>(info.si_status) & 0xFFu;
  } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    *code = 128u + static_cast<uint32_t>(info.si_status);
  } else {
    return false;
  }
  return true;
}

void terminateProcess(ProcessHandle process) {
  syscall(SYS_pidfd_send_signal, descriptorOf(process), SIGKILL, nullptr, 0);
}

void closeProcess(ProcessHandle process) { close(descriptorOf(process)); }

// ---- console control events -----------------------------------------------------------------

static uint32_t eventForSignal(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return controlEventCtrlC;
    case SIGQUIT:
      return controlEventBreak;
    case SIGHUP:
      return controlEventClose;
    default:
      return controlEventShutdown;
  }
}

// The signal being handled, for passOnControlEvent; written by the watching thread before it calls
// the handler, and read by the handler on that same thread.
static int handledSignal = 0;
static bool handledSignalForLauncherAlone = false;

// Waits for the watched signals; the first one is handed to the handler and then given its
// default action, which ends the launcher as the system's default handling does on Windows.
static void *watchSignals(void *) {
  for (;;) {
    siginfo_t info = {};
    const int signalNumber = sigwaitinfo(&watchedSignals, &info);
    if (signalNumber <= 0) continue;
    handledSignal = signalNumber;
    // A process's kill, sigqueue or tgkill gives SI_USER, SI_QUEUE or SI_TKILL, all at or below
    // zero. The terminal's Ctrl+C and Ctrl+\ go from the kernel to the whole foreground group with
    // SI_KERNEL, above zero. A hang-up goes from the kernel to the session leader alone, so a
    // launcher that leads its session passes that one on.
    handledSignalForLauncherAlone = info.si_code <= 0 || (signalNumber == SIGHUP && getsid(0) == getpid());
    controlHandler(eventForSignal(signalNumber));
    signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    _exit(128 + signalNumber);
  }
}

void passOnControlEvent(ProcessHandle process, uint32_t) {
  if (handledSignal == 0 || !handledSignalForLauncherAlone) return;
  syscall(SYS_pidfd_send_signal, descriptorOf(process), handledSignal, nullptr, 0);
}

bool registerConsoleControlHandler(bool (*handler)(uint32_t eventType)) {
  if (watching) return false;
  controlHandler = handler;
  sigemptyset(&watchedSignals);
  // A signal the launcher was started ignoring (nohup, a background job) stays ignored, for the
  // launcher and for its child, as Windows leaves Ctrl+C ignored for a process started that way.
  for (int signalNumber : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    struct sigaction current = {};
    if (sigaction(signalNumber, nullptr, &current) != 0) return false;
    if (current.sa_handler != SIG_IGN) sigaddset(&watchedSignals, signalNumber);
  }
  if (pthread_sigmask(SIG_BLOCK, &watchedSignals, &maskBeforeWatching) != 0) return false;
  watching = true;
  if (sigisemptyset(&watchedSignals)) return true;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, watchSignals, nullptr) != 0) {
    watching = false;
    pthread_sigmask(SIG_SETMASK, &maskBeforeWatching, nullptr);
    return false;
  }
  pthread_detach(thread);
  return true;
}
